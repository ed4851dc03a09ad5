import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { MAIN_CATALOGUE } from '../../src/i18n/text-tables'
import type { LanguageCode } from '../../src/i18n/languages'
import { MAIN, cached, card, revalidated } from './support/environments-page'
import { env, pkg } from './support/environment-records'
import { startHarness, type Harness } from './support/harness'
import { openMainWindow } from './support/main-window'
import { callsOf, installMockShell, type MockAnswer } from './support/mock-shell'
import { EMAIL, WORKSPACE_ANSWERS } from './support/workspace-answers'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const SIZES = [[1024, 720], [1280, 800]] as const
const LANGUAGES: LanguageCode[] = ['en-US', 'es-ES', 'fr-FR', 'zh-HK', 'zh-CN']
const EVERY_WINDOW = SIZES.flatMap(([width, height]) => LANGUAGES.map((language) => [width, height, language] as const))

// A package whose name and licence are as long as real ones get.
const longPackage = { ...pkg('python-dateutil-extras', '2.9.0.post0'), license: 'Apache-2.0 OR BSD-3-Clause', sizeBytes: 123456789 }
const environments = [env('geo', { packages: [pkg('gdal', '3.9.1'), longPackage] }), env('climate')]
const ANSWERS: Record<string, MockAnswer[]> = {
  ...WORKSPACE_ANSWERS,
  load_conda_env_cache_cmd: [cached(MAIN, environments)],
  revalidate_conda_env_cache_cmd: [revalidated(MAIN, environments)],
  parse_conda_environment_yml_cmd: [{ value: { envName: 'geo', pythonVersion: '3.12', nameValidForSandbox: true } }],
  import_conda_environment_cmd: [{ error: { success: false, code: 'CONDA_ENV_ERROR', message: "该卷沙箱中已存在名为 'geo' 的环境" } }],
}

async function openWindow(width: number, height: number, language: string): Promise<Page> {
  const page = await openMainWindow(harness, { language, viewport: { width, height }, answers: ANSWERS })
  await page.locator('.dashboard').waitFor()
  return page
}

/** Lets the panels' width transitions and the dialogs' fades end. */
const stillness = (page: Page) => page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'))

/**
 * Every element of the selectors that is shown but has no size, or whose centre shows another
 * element: what the user cannot see or click, by its name.
 */
function hiddenControls(selectors: string): string[] {
  const name = (element: Element) =>
    `${element.tagName.toLowerCase()} "${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim().slice(0, 40)}"`
  const problems: string[] = []
  for (const element of document.querySelectorAll(selectors)) {
    if (element.getClientRects().length === 0) continue
    const box = element.getBoundingClientRect()
    if (box.width < 1 || box.height < 1) {
      problems.push(`${name(element)} in ${element.parentElement?.className} is ${box.width} × ${box.height} px`)
      continue
    }
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
    if (!hit || !element.contains(hit)) problems.push(`${name(element)} lies under ${hit ? name(hit) : 'the window edge'}`)
  }
  return problems
}

const TOP_BAR = '.top-bar-title, .content-header button, .content-header [role=button], .right-pane-toggle'
const NAVIGATION = '.left-sidebar .nav-item, .left-sidebar .nav-item svg'

/** The columns of the detail pane's package tables: shown, and those the pane names as left out. */
const paneTables = (page: Page) => page.locator('.right-pane .right-pane-packages-table').evaluateAll((tables) => tables.map((table) => {
  const scroller = table.querySelector('.apple-table-wrap')!
  return {
    hiddenPixels: Math.max(0, scroller.scrollWidth - scroller.clientWidth),
    headers: [...table.querySelectorAll('th')].map((header) => header.textContent!.trim()),
    leftOut: table.querySelector('.right-pane-packages-left-out')?.textContent ?? '',
  }
}))

async function expectWholeTable(page: Page, labels: string[]): Promise<void> {
  const [table] = await paneTables(page)
  expect(table.hiddenPixels).toBe(0)
  expect(table.headers[0]).toBe(labels[0])
  // Each column is either there or named under the table.
  expect(labels.filter((label) => !table.headers.includes(label) && !table.leftOut.includes(label))).toEqual([])
  expect(table.headers.filter((label) => table.leftOut.includes(label))).toEqual([])
}

describe('a small window', () => {
  it.each(EVERY_WINDOW)('at %s×%s in %s shows every control of the workspace whole and within reach beside the open pane', async (width, height, language) => {
    const texts = MAIN_CATALOGUE[language]
    const page = await openWindow(width, height, language)
    const problems = async (selectors: string) => {
      await stillness(page)
      return page.evaluate(hiddenControls, selectors)
    }

    await card(page, 'geo').click()
    await page.locator('.right-pane-env-name').waitFor()
    expect(await problems(`${TOP_BAR}, ${NAVIGATION}`)).toEqual([])
    expect(await page.locator('.top-bar-title').evaluate((title) => title.scrollWidth <= title.clientWidth)).toBe(true)
    const { env: e } = texts
    await expectWholeTable(page, [e.packageName, e.packageVersion, e.packageChannel, e.packageLicense, e.packageSize])

    // The alert of a refused import leaves the title and the rescan button free.
    await page.locator('.conda-env-import-input').setInputFiles({ name: 'geo.yml', mimeType: 'text/yaml', buffer: Buffer.from('name: geo') })
    const alert = page.locator('.conda-env-import-error')
    await alert.waitFor()
    expect(await problems(`${TOP_BAR}, .conda-env-import-error`)).toEqual([])
    await alert.click()
    await alert.waitFor({ state: 'detached' })

    await page.locator('.nav-item--child').nth(1).click()
    await page.locator('.conda-template-item').first().click()
    await page.locator('.right-pane .right-pane-packages-table').waitFor()
    expect(await problems(TOP_BAR)).toEqual([])
    const t = texts.conda_templates
    await expectWholeTable(page, [e.packageName, t.packageCategory, e.packageChannel, t.packageDescription, e.packageLicense, e.packageSize])

    await page.locator('.nav-item--child').nth(2).click()
    await page.locator('.content-header .disk-list-name', { hasText: EMAIL }).click()
    await page.locator('.gee-env-row').first().click()
    await page.locator('.right-pane-gee-project-id, .right-pane-middle').first().waitFor()
    expect(await problems(TOP_BAR)).toEqual([])
    // No error of the page itself on the way (the refused commands report theirs).
    const pageErrors = (await callsOf(page, 'report_frontend_error')).filter((call) => (call.payload as { source: string }).source !== 'invoke')
    expect(pageErrors).toEqual([])
    await page.close()
  })
})

/** Each button's label: on one line, with room on both sides, inside the panel. */
function crampedButtons(): string[] {
  const panel = document.querySelector('.confirm-modal__panel')!.getBoundingClientRect()
  return [...document.querySelectorAll('.confirm-modal__btn')].flatMap((button) => {
    const box = button.getBoundingClientRect()
    const range = document.createRange()
    range.selectNodeContents(button)
    const lines = new Set([...range.getClientRects()].filter((rect) => rect.width > 0).map((rect) => Math.round(rect.top))).size
    const label = range.getBoundingClientRect()
    const room = Math.min(label.left - box.left, box.right - label.right)
    const name = `"${button.textContent!.trim()}"`
    return [
      ...(lines > 1 ? [`${name} takes ${lines} lines`] : []),
      ...(room < 8 ? [`${name} has ${Math.round(room)} px beside it`] : []),
      ...(box.left < panel.left - 0.5 || box.right > panel.right + 0.5 ? [`${name} leaves the panel`] : []),
    ]
  })
}

describe('a confirmation', () => {
  const deleteQuestion = async (page: Page) => {
    await page.locator('.conda-env-more-btn').first().click()
    await page.locator('.right-mouse-menu__option--danger').click()
  }
  const removalQuestion = async (page: Page, language: LanguageCode) => {
    const { addPackages } = MAIN_CATALOGUE[language]
    await card(page, 'geo').click()
    await page.getByRole('button', { name: addPackages.openAdd }).click()
    await page.getByRole('button', { name: `${addPackages.removePackage} gdal` }).click()
    await page.locator('.add-packages-modal .env-dialog__btn--primary').click()
  }
  it.each(LANGUAGES.flatMap((language) => [['delete', language, deleteQuestion], ['removal', language, removalQuestion]] as const))(
    'of a %s in %s gives each button its label on one line with room beside it',
    async (_question, language, ask) => {
      const page = await openWindow(1024, 720, language)
      await card(page, 'geo').waitFor()
      await ask(page, language)
      await page.locator('.confirm-modal__panel').waitFor()
      await stillness(page)
      expect(await page.evaluate(crampedButtons)).toEqual([])
      await page.close()
    },
  )
})

/** The welcome's controls that overlap a commitment card where the card can be seen. */
function controlsOverCards(): string[] {
  const scroller = document.querySelector('.privacy-page')!.getBoundingClientRect()
  const controls = [...document.querySelectorAll('.welcome-action, .welcome-privacy-consent__box')]
  return [...document.querySelectorAll('.privacy-commitment-card')].flatMap((card, index) => {
    const box = card.getBoundingClientRect()
    const top = Math.max(box.top, scroller.top)
    const bottom = Math.min(box.bottom, scroller.bottom)
    if (bottom <= top) return []
    return controls
      .filter((control) => {
        const c = control.getBoundingClientRect()
        return c.left < box.right && c.right > box.left && c.top < bottom && c.bottom > top
      })
      .map((control) => `${control.className} over card ${index + 1}`)
  })
}

describe('the welcome privacy step', () => {
  it.each(SIZES)('at %s×%s keeps the consent and the buttons clear of the commitments, scrolled or not', async (width, height) => {
    const page = await harness.context.newPage()
    await page.setViewportSize({ width, height })
    await page.emulateMedia({ reducedMotion: 'reduce' })
    await installMockShell(page, { windowLabel: 'main', settings: { language: 'fr-FR', theme: 'light', welcome_completed: false } })
    await page.clock.install()
    await page.goto(harness.url)
    await page.getByRole('button', { name: 'Next step', exact: true }).click({ force: true })
    await page.clock.runFor(3000)
    await page.locator('.privacy-commitment-card').first().waitFor()
    const controls = '.welcome-action, .welcome-privacy-consent__box, .welcome-privacy-consent a'
    for (const scrollTop of [0, 100_000]) {
      await page.locator('.privacy-page').evaluate((scroller, top) => scroller.scrollTo(0, top), scrollTop)
      expect(await page.evaluate(controlsOverCards)).toEqual([])
      expect(await page.evaluate(hiddenControls, controls)).toEqual([])
    }
    // Scrolled to its end, the last card is whole above the controls.
    const gap = await page.evaluate(() => document.querySelector('.welcome-privacy-consent')!.getBoundingClientRect().top
      - Math.max(...[...document.querySelectorAll('.privacy-commitment-card')].map((card) => card.getBoundingClientRect().bottom)))
    expect(gap).toBeGreaterThanOrEqual(0)
    await page.close()
  })
})
