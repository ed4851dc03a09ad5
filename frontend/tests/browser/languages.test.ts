import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'
import { installMockShell } from './support/mock-shell'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

// A language's texts are modules of their own, named after its code.
const LANGUAGE_MODULE = /\/assets\/([a-z]{2}-[A-Z]{2})-[\w-]+\.js$/

/** The workspace in `language`, and the languages whose texts the page has fetched so far. */
async function openWorkspace(language: string): Promise<{ page: Page; fetched: () => string[] }> {
  const page = await harness.context.newPage()
  const seen = new Set<string>()
  page.on('request', (request) => {
    const match = LANGUAGE_MODULE.exec(new URL(request.url()).pathname)
    if (match) seen.add(match[1])
  })
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.emulateMedia({ reducedMotion: 'reduce' })
  await installMockShell(page, {
    windowLabel: 'main',
    settings: { language, theme: 'light', welcome_completed: true },
    answers: { scan_disks_cmd: [{ value: { total: 1, disks: [{ name: 'Macintosh HD', kind: 'internal', deviceId: 'disk0' }] } }] },
  })
  await page.goto(harness.workspaceUrl)
  await page.locator('.dashboard').waitFor()
  return { page, fetched: () => [...seen].sort() }
}

describe('the texts of a language', () => {
  it.each([
    ['en-US', 'Environments'],
    ['fr-FR', 'Environnements'],
  ])('a workspace in %s fetches that language alone', async (language, title) => {
    const { page, fetched } = await openWorkspace(language)
    await expect.poll(() => page.locator('.top-bar-title').textContent()).toBe(title)
    expect(fetched()).toEqual([language])
    await page.close()
  })

  it('arrive when the language menu offers them, and the choice shows in them', async () => {
    const { page, fetched } = await openWorkspace('en-US')
    await expect.poll(() => page.locator('.top-bar-title').textContent()).toBe('Environments')
    expect(fetched()).toEqual(['en-US'])
    await page.locator('.lang-select__trigger').click()
    await page.getByRole('option', { name: 'Français' }).click()
    await expect.poll(() => page.locator('.top-bar-title').textContent()).toBe('Environnements')
    expect(fetched()).toContain('fr-FR')
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('fr-FR')
    await page.close()
  })
})
