import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'
import { installMockShell, type MockAnswer } from './support/mock-shell'

// A window left alone must not keep the compositor painting: no animation may loop for ever once
// a page has settled, and under reduced motion none may run at all.

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

type Motion = 'reduce' | 'no-preference'

interface Opened {
  windowLabel: string
  welcomeCompleted: boolean
  theme: 'light' | 'dark'
  motion: Motion
  answers?: Record<string, MockAnswer[]>
}

async function open({ windowLabel, welcomeCompleted, theme, motion, answers = {} }: Opened): Promise<Page> {
  const page = await harness.context.newPage()
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.emulateMedia({ reducedMotion: motion, colorScheme: theme })
  await installMockShell(page, {
    windowLabel,
    settings: { language: 'en-US', theme, welcome_completed: welcomeCompleted },
    answers: {
      scan_disks_cmd: [{ value: { total: 0, disks: [] } }],
      get_app_version: [{ value: '0.4.1-beta.1' }],
      'plugin:window|set_title': [{ value: null }],
      ...answers,
    },
  })
  await page.goto(harness.url)
  return page
}

/** The running animations, each named by its animation and the element's class. */
const running = (page: Page, endlessOnly: boolean) =>
  page.evaluate((onlyEndless) => document.getAnimations()
    .filter((animation) => animation.playState === 'running')
    .filter((animation) => !onlyEndless || animation.effect?.getComputedTiming().iterations === Infinity)
    .map((animation) => {
      const name = 'animationName' in animation ? String(animation.animationName) : animation.constructor.name
      const target = (animation.effect as KeyframeEffect | null)?.target
      return `${name} on .${target?.className ?? '?'}`
    }), endlessOnly)

/** Waits until the page runs nothing it should not: what a settled page may still finish. */
async function expectSettled(page: Page, motion: Motion): Promise<void> {
  await expect.poll(() => running(page, motion === 'no-preference'), { timeout: 8000 }).toEqual([])
}

// Every page of the navigation column; the groups only fold their pages, and settings is a window.
const PAGE_ENTRIES = '.left-sidebar .nav-item:not(.nav-item--group):not(.nav-item--settings)'

describe.each(['no-preference', 'reduce'] as const)('with motion %s', (motion) => {
  it.each(['light', 'dark'] as const)('the welcome introduction and privacy step settle (%s)', async (theme) => {
    const page = await open({ windowLabel: 'main', welcomeCompleted: false, theme, motion })
    await page.locator('.first-page-line--title').waitFor()
    await expectSettled(page, motion)
    await page.getByRole('button', { name: 'Next step', exact: true }).click({ force: true })
    const card = page.locator('.privacy-commitment-card').first()
    await card.waitFor()
    // A pointer resting on a card is a window left alone too.
    await card.hover()
    await expectSettled(page, motion)
    await page.close()
  })

  it.each(['light', 'dark'] as const)('every workspace page settles (%s)', async (theme) => {
    const page = await open({ windowLabel: 'main', welcomeCompleted: true, theme, motion })
    await page.locator('.dashboard').waitFor()
    const labels = await page.locator(PAGE_ENTRIES).allInnerTexts()
    expect(labels.length).toBeGreaterThan(2)
    for (const label of labels) {
      await page.locator(PAGE_ENTRIES, { hasText: label }).first().click()
      await expectSettled(page, motion)
    }
    await page.close()
  })

  it('the settings window settles', async () => {
    const page = await open({ windowLabel: 'settings', welcomeCompleted: true, theme: 'light', motion })
    await page.locator('.settings-window').waitFor()
    await expectSettled(page, motion)
    await page.close()
  })
})
