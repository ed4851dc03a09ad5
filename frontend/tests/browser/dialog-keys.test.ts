import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'
import { openMainWindow } from './support/main-window'
import { callsOf, emitEvent, releaseHeld, type MockAnswer } from './support/mock-shell'

// The workspace's dialogs and lists worked from the keyboard alone, against the scripted shell.

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const ROOT = '/Users/u/Library/Application Support/Tessellar/env'
const MAIN = 'Macintosh HD'
const EMAIL = 'me@example.org'

const pkg = (name: string) => ({
  name, version: '1.0', build: 'h0', channel: 'conda-forge', license: 'MIT', sizeBytes: 1024, url: '', depends: [], requiredBy: [], files: [],
})
const env = (name: string) => ({
  name, pythonPath: `${ROOT}/envs/${name}/bin/python`, pythonVersion: '3.11.9', packageCount: 2, locationKind: '沙箱',
  isBase: false, diskUsageBytes: 1.5e9, createdAt: '2025-01-02T03:04:05Z', lastUsedAt: '2025-01-03T03:04:05Z',
  packages: [pkg('gdal'), pkg('rasterio')], historyTransactions: [],
})
const scanOf = (environments: unknown[]) => ({
  volumeName: MAIN, mountPaths: ['/'], totalEnvs: environments.length, isExe: true, isEnv: environments.length > 0,
  installations: [{ root: ROOT, condaVersion: 'micromamba', onRemovableMedia: false, environments }],
})
const custom = (id: string, name: string) => ({
  id, name, description: 'my stack', names: null, descriptions: null, pythonVersion: '3.12', isCustom: true,
  packages: [], packageCount: 0, totalSizeMb: 0,
})

async function openWorkspace(answers: Record<string, MockAnswer[]> = {}, names = ['geo', 'climate', 'lab']): Promise<Page> {
  const environments = names.map(env)
  const page = await openMainWindow(harness, {
    answers: {
    scan_disks_cmd: [{ value: { total: 1, disks: [{ name: MAIN, kind: 'internal', deviceId: 'disk0' }] } }],
    load_conda_env_cache_cmd: [{ value: { hit: true, volumeMounted: true, result: scanOf(environments) } }],
    revalidate_conda_env_cache_cmd: [{ value: { applied: true, volumeMounted: true, fullScan: false, result: scanOf(environments) } }],
    detect_activated_conda_cmd: [{ value: { volumeName: MAIN, isActivated: false, envName: null, prefix: null, source: null } }],
    list_conda_templates_cmd: [{ value: { templates: [custom('custom-a-1', 'alpha'), custom('custom-b-1', 'beta')], language: 'en-US' } }],
    detect_gee_account_cmd: [{ value: { isLog: true, account: EMAIL, username: 'me', organization: null, organizations: [], canCreateProjects: true } }],
    detect_gee_projects_cmd: [{ value: { account: EMAIL, projects: [] } }],
    detect_billing_accounts_cmd: [{ value: { account: EMAIL, billingAccounts: [] } }],
    ...answers,
    },
  })
  await page.locator('.dashboard').waitFor()
  await page.locator('.conda-env-row').first().waitFor()
  return page
}

const card = (page: Page, name: string) =>
  page.locator('.conda-env-row .conda-env-item', { has: page.locator('.conda-env-name__text', { hasText: new RegExp(`^${name}$`) }) })

/** What has the focus: a label, else an id, else its text; and whether it lies inside an open dialog. */
const focused = (page: Page) => page.evaluate(() => {
  const element = document.activeElement as HTMLElement | null
  if (!element || element === document.body) return { name: 'BODY', inDialog: false }
  const name = element.getAttribute('aria-label') || element.id || element.getAttribute('placeholder') || element.textContent?.trim() || element.tagName
  return { name, inDialog: element.closest('.env-dialog') !== null }
})

async function showPage(page: Page, nav: 'Templates' | 'Projects'): Promise<void> {
  await page.locator('.left-sidebar').getByText(nav, { exact: true }).click()
}

interface DialogCase {
  dialog: string
  /** Its visible title, which names it. */
  title: string
  /** The control that opens the dialog, focused and pressed from the keyboard. */
  opener: (page: Page) => Promise<ReturnType<Page['locator']>>
  /** Makes the form ready to send. */
  fill: (page: Page) => Promise<void>
  /** Answers a question the save asks first, if it asks one. */
  confirmSave?: (page: Page) => Promise<void>
  /** Answers the question that closing a filled form asks, if it asks one. */
  confirmLeave?: (page: Page) => Promise<void>
  save: string
}

const dialogs: [string, DialogCase][] = [
  ['create-environment', {
    dialog: '.add-conda-modal',
    title: 'Add environment',
    opener: async (page) => page.getByRole('button', { name: 'Add environment' }),
    fill: (page) => page.locator('.add-conda-modal input.form-control').first().fill('geo2'),
    confirmLeave: (page) => page.getByRole('button', { name: 'Discard' }).click(),
    save: 'create_conda_environment_cmd',
  }],
  ['add-packages', {
    dialog: '.add-packages-modal',
    title: 'Add packages',
    opener: async (page) => {
      await card(page, 'geo').click()
      return page.getByRole('button', { name: 'Add packages' })
    },
    fill: async (page) => {
      await page.locator('.selected-package-chip').first().waitFor()
      await page.getByRole('button', { name: 'Remove package rasterio' }).click()
    },
    confirmSave: (page) => page.getByRole('button', { name: 'Remove and apply' }).click(),
    save: 'add_conda_packages_cmd',
  }],
  ['template editor', {
    dialog: '.add-conda-modal',
    title: 'Add template',
    opener: async (page) => {
      await showPage(page, 'Templates')
      return page.locator('.add-conda-template-button[data-action="add"]')
    },
    fill: async (page) => {
      await page.locator('.template-name-input').fill('stack')
      await page.locator('.template-desc-input').fill('for maps')
      await page.locator('.add-conda-modal .package-search__input').fill('gdal')
      await page.locator('.add-conda-modal .package-search__input').press('Enter')
    },
    save: 'create_conda_template_cmd',
  }],
  ['add-project', {
    dialog: '.add-project-modal',
    title: 'Add project',
    opener: async (page) => {
      await showPage(page, 'Projects')
      await page.getByRole('button', { name: new RegExp(`^${EMAIL}`) }).click()
      return page.getByRole('button', { name: 'Add project' })
    },
    fill: (page) => page.locator('#add-project-display-name').fill('Keyboard made'),
    save: 'create_gee_project_cmd',
  }],
]

async function openByKeyboard(page: Page, entry: DialogCase): Promise<string> {
  const opener = await entry.opener(page)
  await opener.focus()
  const openerName = (await focused(page)).name
  await page.keyboard.press('Enter')
  await page.locator(entry.dialog).waitFor()
  await page.waitForFunction(() => document.activeElement?.closest('.env-dialog') !== null)
  return openerName
}

describe('the form dialogs are modal from the keyboard', () => {
  it.each(dialogs)('%s: shows its title, which names the dialog', async (_case, entry) => {
    const page = await openWorkspace()
    await openByKeyboard(page, entry)
    const heading = page.locator(entry.dialog).getByRole('heading', { name: entry.title, exact: true })
    expect(await heading.isVisible()).toBe(true)
    expect(await page.getByRole('dialog', { name: entry.title, exact: true }).getAttribute('aria-labelledby')).toBe(await heading.getAttribute('id'))
    await page.close()
  })

  it.each(dialogs)('%s: Tab and Shift+Tab go round its controls, Escape closes it and the focus returns to its opener', async (_case, entry) => {
    const page = await openWorkspace()
    const openerName = await openByKeyboard(page, entry)
    const first = (await focused(page)).name
    const controls = await page.locator(entry.dialog).evaluate((root) =>
      Array.from(root.querySelectorAll<HTMLElement>('button:not([disabled]), input:not([disabled]), [tabindex]'))
        .filter((element) => element.tabIndex >= 0).length)
    const forward = []
    for (let press = 0; press < controls; press += 1) {
      await page.keyboard.press('Tab')
      forward.push(await focused(page))
    }
    // Every stop is inside the dialog, and after the last control Tab comes back to the first.
    expect(forward.filter((stop) => !stop.inDialog)).toEqual([])
    expect(forward.at(-1)?.name).toBe(first)
    await page.keyboard.press('Shift+Tab')
    expect(await focused(page)).toEqual(forward.at(-2))

    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator(entry.dialog).count()).toBe(0)
    expect((await focused(page)).name).toBe(openerName)
    await page.close()
  })

  it.each(dialogs)('%s: Escape leaves it open while its save runs', async (_case, entry) => {
    const page = await openWorkspace({ [entry.save]: [{ error: { success: false, code: 'INTERNAL_ERROR', message: 'refused' }, hold: 'save' }] })
    await openByKeyboard(page, entry)
    await entry.fill(page)
    await page.locator(`${entry.dialog} .env-dialog__btn--primary`).click()
    await entry.confirmSave?.(page)
    await expect.poll(async () => (await callsOf(page, entry.save)).length).toBe(1)
    await page.keyboard.press('Escape')
    await page.evaluate(() => new Promise((done) => setTimeout(done, 20)))
    expect(await page.locator(entry.dialog).count()).toBe(1)
    await releaseHeld(page, 'save')
    await page.locator(`${entry.dialog} [role="alert"]`).first().waitFor()
    // The save is over: Escape closes again.
    await page.keyboard.press('Escape')
    await entry.confirmLeave?.(page)
    await expect.poll(() => page.locator(entry.dialog).count()).toBe(0)
    await page.close()
  })

  it('the template editor opened from a row menu gives the focus back to that row\'s menu button', async () => {
    const page = await openWorkspace()
    await showPage(page, 'Templates')
    const more = page.getByRole('button', { name: /beta/ })
    await more.focus()
    await page.keyboard.press('Enter')
    await page.getByRole('menuitem', { name: 'Edit' }).waitFor()
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    await page.locator('.add-conda-modal').waitFor()
    expect(await page.locator('.add-conda-modal').getByRole('heading').textContent()).toContain('Edit template')
    expect(await page.locator('.template-name-input').inputValue()).toBe('beta')
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('.add-conda-modal').count()).toBe(0)
    expect((await focused(page)).name).toBe(await more.getAttribute('aria-label'))
    await page.close()
  })
})

describe('the package search by arrow keys', () => {
  it('walks the results round, marks the one walked to, and Enter adds it', async () => {
    const page = await openWorkspace()
    await openByKeyboard(page, dialogs[1][1])
    const input = page.locator('#add-packages-search')
    await input.waitFor({ state: 'visible' })
    await page.waitForFunction(() => document.activeElement?.id === 'add-packages-search')
    await page.keyboard.type('geo')
    await page.locator('.package-search__option').nth(2).waitFor()
    // The remote search ends after its pause with a new list, which starts unwalked: walk that one.
    await page.waitForFunction(() => (window as unknown as { __mockShellCalls: { cmd: string }[] }).__mockShellCalls.some((call) => call.cmd === 'search_geo_packages_cmd'))
    await page.evaluate(() => new Promise((done) => setTimeout(done, 20)))
    const listed = await page.locator('.package-search__option-name').allTextContents()
    const marked = async () => {
      const id = await input.getAttribute('aria-activedescendant')
      return id === null ? null : page.locator(`[id="${id}"] .package-search__option-name`).textContent()
    }
    expect(await marked()).toBeNull()
    await page.keyboard.press('ArrowDown')
    expect(await marked()).toBe(listed[0])
    await page.keyboard.press('ArrowDown')
    expect(await marked()).toBe(listed[1])
    await page.keyboard.press('ArrowUp')
    await page.keyboard.press('ArrowUp')
    expect(await marked()).toBe(listed.at(-1))
    expect(await page.locator('.package-search__option--active').count()).toBe(1)
    await page.keyboard.press('Enter')
    await page.locator('.selected-package-chip', { hasText: listed.at(-1) }).waitFor()
    expect(await page.locator('.package-search__menu').count()).toBe(0)
    await page.close()
  })
})

describe('the environment list is one stop of the Tab order', () => {
  it('reaches Add environment from the first card without passing the others, and moves between cards by arrow keys', async () => {
    const names = ['geo', 'climate', 'lab', 'ocean', 'soil', 'urban']
    const page = await openWorkspace({}, names)
    await card(page, 'geo').focus()
    const stops = []
    for (let press = 0; press < 3; press += 1) {
      await page.keyboard.press('Tab')
      stops.push((await focused(page)).name)
    }
    expect(stops).toEqual(['Activate', 'Environment actions', 'Add environment'])

    await card(page, 'geo').focus()
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowDown')
    expect((await focused(page)).name).toBe('lab')
    await page.keyboard.press('End')
    expect((await focused(page)).name).toBe('urban')
    await page.keyboard.press('Home')
    await page.keyboard.press('ArrowUp')
    expect((await focused(page)).name).toBe('geo')
    // Coming back from the actions, the focus lands on the card it left.
    await page.keyboard.press('ArrowDown')
    await page.getByRole('button', { name: 'Add environment' }).focus()
    for (let press = 0; press < 3; press += 1) await page.keyboard.press('Shift+Tab')
    expect((await focused(page)).name).toBe('climate')
    await page.close()
  })
})

describe('the focus after a row action', () => {
  it('an export gives the focus back to its row\'s menu button', async () => {
    const page = await openWorkspace({ export_conda_environment_cmd: [{ value: { outputPath: '/tmp/climate.yml' }, hold: 'export' }] })
    const more = card(page, 'climate').getByRole('button', { name: 'Environment actions' })
    await more.focus()
    await page.keyboard.press('Enter')
    await page.getByRole('menuitem', { name: 'Export' }).waitFor()
    await page.keyboard.press('Enter')
    // While the export runs the menu button is disabled: the row keeps the focus.
    await expect.poll(async () => (await focused(page)).name).toBe('climate')
    await releaseHeld(page, 'export')
    await expect.poll(() => more.evaluate((button) => document.activeElement === button)).toBe(true)
    await page.close()
  })

  it('a deletion moves the focus to the row that takes its place: the next one, else the one before', async () => {
    const page = await openWorkspace({
      delete_conda_environment_cmd: [{ value: { task_id: 'delete-conda-env-climate' }, once: true }, { value: { task_id: 'delete-conda-env-lab' } }],
      revalidate_conda_env_cache_cmd: [{ value: null, hold: 'never' }],
    }, ['geo', 'climate', 'lab'])
    const deleteByKeyboard = async (name: string) => {
      await card(page, name).getByRole('button', { name: 'Environment actions' }).focus()
      await page.keyboard.press('Enter')
      await page.getByRole('menuitem', { name: 'Delete' }).waitFor()
      await page.keyboard.press('ArrowDown')
      await page.keyboard.press('Enter')
      await page.getByRole('button', { name: 'Delete' }).focus()
      await page.keyboard.press('Enter')
      await page.locator('.conda-env-item--deleting').waitFor()
      await expect.poll(async () => (await focused(page)).name).toBe(name)
      await emitEvent(page, 'conda-delete-finished', { taskId: `delete-conda-env-${name}`, status: 'finished', result: { envName: name, prefix: '' }, message: null })
      await card(page, name).waitFor({ state: 'detached' })
    }
    await deleteByKeyboard('climate')
    await expect.poll(async () => (await focused(page)).name).toBe('lab')
    await deleteByKeyboard('lab')
    await expect.poll(async () => (await focused(page)).name).toBe('geo')
    await page.close()
  })

  it('a deleted template hands the focus to the template after it', async () => {
    const page = await openWorkspace({
      delete_conda_template_cmd: [{ value: true }],
      list_conda_templates_cmd: [
        { value: { templates: [custom('custom-a-1', 'alpha'), custom('custom-b-1', 'beta')], language: 'en-US' }, once: true },
        { value: { templates: [custom('custom-b-1', 'beta')], language: 'en-US' } },
      ],
    })
    await showPage(page, 'Templates')
    await page.getByRole('button', { name: /alpha/ }).focus()
    await page.keyboard.press('Enter')
    await page.getByRole('menuitem', { name: 'Delete' }).waitFor()
    await page.getByRole('menuitem', { name: 'Delete' }).focus()
    await page.keyboard.press('Enter')
    await page.locator('.confirm-modal').waitFor()
    await page.locator('.confirm-modal__btn--danger').focus()
    await page.keyboard.press('Enter')
    await expect.poll(async () => (await callsOf(page, 'delete_conda_template_cmd')).length).toBe(1)
    await expect.poll(async () => (await focused(page)).name).toBe('beta')
    await page.close()
  })

  it('a deleted project hands the focus to the project after it', async () => {
    const project = (projectId: string) => ({
      projectId, name: projectId.toUpperCase(), projectNumber: '1', lifecycleState: 'ACTIVE', createTime: null,
      labels: {}, earthEngineEnabled: true, createdByTessellar: true,
    })
    const page = await openWorkspace({
      detect_gee_projects_cmd: [{ value: { account: EMAIL, projects: [project('own-1'), project('own-2')] } }],
      delete_gee_project_cmd: [{ value: { task_id: 'delete-gee-project-own-1' } }],
    })
    await showPage(page, 'Projects')
    await page.getByRole('button', { name: new RegExp(`^${EMAIL}`) }).click()
    const focusedProject = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.projectId ?? null)
    await page.locator('.gee-env-row[data-project-id="own-1"] .gee-env-more').focus()
    await page.keyboard.press('Enter')
    await page.getByRole('menuitem', { name: 'Delete project' }).waitFor()
    await page.keyboard.press('Enter')
    await page.locator('.confirm-modal__btn--danger').focus()
    await page.keyboard.press('Enter')
    await expect.poll(focusedProject).toBe('own-1')
    await emitEvent(page, 'gee-project-delete-finished', { taskId: 'delete-gee-project-own-1', status: 'finished', result: null, message: null })
    await page.locator('.gee-env-row[data-project-id="own-1"]').waitFor({ state: 'detached' })
    await expect.poll(focusedProject).toBe('own-2')
    await page.close()
  })
})

describe('the focus after a dialog starts a task', () => {
  it('goes to the creating card\'s cancel button, since the add button that opened the dialog is disabled meanwhile', async () => {
    const page = await openWorkspace({ create_conda_environment_cmd: [{ value: { task_id: 'create-conda-env-geo2' } }] })
    await openByKeyboard(page, dialogs[0][1])
    await page.keyboard.type('geo2')
    await page.locator('.add-conda-modal .env-dialog__btn--primary').focus()
    await page.keyboard.press('Enter')
    await page.locator('.conda-env-item--creating').waitFor()
    await expect.poll(async () => (await focused(page)).name).toBe('Cancel creation')
    await page.close()
  })
})
