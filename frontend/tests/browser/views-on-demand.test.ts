import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'
import { installMockShell } from './support/mock-shell'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

// The views fetched on demand, each a module named after its view.
const VIEW_MODULE = /\/assets\/(dashboard|settings|welcome|add_conda|add_conda_template|add_packages|add_project|eecu-gauge)-[\w-]+\.js$/

interface OpenedWindow {
  page: Page
  /** The on-demand views the window has fetched so far. */
  fetched: () => string[]
}

async function openWindow(windowLabel: 'main' | 'settings', welcomeCompleted: boolean): Promise<OpenedWindow> {
  const page = await harness.context.newPage()
  page.setDefaultTimeout(8000)
  const seen = new Set<string>()
  page.on('request', (request) => {
    const match = VIEW_MODULE.exec(new URL(request.url()).pathname)
    if (match) seen.add(match[1])
  })
  await page.setViewportSize({ width: 1400, height: 900 })
  await page.emulateMedia({ reducedMotion: 'reduce' })
  await installMockShell(page, {
    windowLabel,
    settings: { language: 'en-US', theme: 'light', welcome_completed: welcomeCompleted },
    answers: {
      scan_disks_cmd: [{ value: { total: 1, disks: [{ name: 'Macintosh HD', kind: 'internal', deviceId: 'disk0' }] } }],
      get_app_version: [{ value: '0.4.1-beta.1' }],
      'plugin:window|set_title': [{ value: null }],
    },
  })
  await page.goto(harness.url)
  return { page, fetched: () => [...seen].sort() }
}

describe('views fetched with the window that shows them', () => {
  it.each([
    ['a workspace', 'main', true, '.dashboard', ['dashboard']],
    // The workspace waits behind the welcome flow, ready for its hand-over.
    ['a first run', 'main', false, '.welcome', ['dashboard', 'welcome']],
    ['the settings window', 'settings', true, '.settings-window', ['settings']],
  ] as const)('%s fetches the views it shows and no other', async (_name, label, welcomeCompleted, shown, views) => {
    const { page, fetched } = await openWindow(label, welcomeCompleted)
    await page.locator(shown).waitFor()
    expect(fetched()).toEqual(views)
    await page.close()
  })

  it('a dialog arrives when it is first opened', async () => {
    const { page, fetched } = await openWindow('main', true)
    await page.locator('.dashboard').waitFor()
    expect(fetched()).not.toContain('add_conda')
    await page.getByRole('button', { name: 'Add environment' }).click()
    await page.getByRole('dialog').waitFor()
    expect(fetched()).toContain('add_conda')
    await page.close()
  })
})
