import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'
import { installMockShell, mockShellCalls, type MockShellOptions } from './support/mock-shell'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

async function openInMockShell(options: MockShellOptions): Promise<Page> {
  const page = await harness.context.newPage()
  await installMockShell(page, options)
  await page.goto(harness.url)
  await page.locator(options.windowLabel === 'settings' ? '.settings-window' : '.dashboard').waitFor()
  return page
}

const mainWindow = (language: string): MockShellOptions => ({
  windowLabel: 'main',
  settings: { language, theme: 'dark', welcome_completed: true },
})

// A command that nobody awaits fails: the page's unhandled-rejection handler takes it.
const failCommandUnhandled = (page: Page) =>
  page.evaluate(() => void window.__TESSELLAR_IPC__!.invoke('stop_cli_task', { taskId: 'task-7' }))

describe('the page inside a scripted shell', () => {
  it('starts from the start-up context, not as the preview', async () => {
    const page = await openInMockShell(mainWindow('fr-FR'))
    const root = await page.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      lang: document.documentElement.lang,
    }))
    expect(root).toEqual({ theme: 'dark', lang: 'fr-FR' })
    const calls = (await mockShellCalls(page)).map((call) => call.cmd)
    expect(calls).toEqual(expect.arrayContaining(['get_startup_context', 'take_pending_open_vqt_paths']))
    await page.close()
  })

  it('shows the error toast of a failed command in the stored language and reports it', async () => {
    const page = await openInMockShell(mainWindow('fr-FR'))
    await failCommandUnhandled(page)
    const toast = page.getByRole('alert')
    await toast.waitFor()
    await expect(toast.locator('.error-title').textContent()).resolves.toContain('Tessellar Studio a rencontré un petit contretemps')
    await expect(toast.getByRole('button', { name: 'Fermer' }).count()).resolves.toBe(1)
    // The toast never shows the error's own text.
    await expect(toast.textContent()).resolves.not.toContain('task-7')

    // The workspace's own failed loads (no disk scan in this shell) are reported too, without a toast.
    const reports = (await mockShellCalls(page))
      .filter((call) => call.cmd === 'report_frontend_error' && (call.args.payload as { source: string }).source !== 'invoke')
    expect(reports).toHaveLength(1)
    expect(reports[0].args.payload).toMatchObject({
      source: 'unhandledrejection',
      message: '[TASK_NOT_FOUND] 任务不存在: task-7',
      stack: null,
    })

    await toast.getByRole('button', { name: 'Fermer' }).click()
    await page.getByRole('alert').waitFor({ state: 'detached' })
    await page.close()
  })

  it('saves and announces a language choice, and the next toast follows it', async () => {
    const page = await openInMockShell(mainWindow('zh-CN'))
    await page.getByRole('button', { name: '语言' }).click()
    await page.getByRole('option', { name: 'Español' }).click()
    await page.waitForFunction(() => document.documentElement.lang === 'es-ES')
    const calls = await mockShellCalls(page)
    expect(calls.filter((c) => c.cmd === 'patch_settings').map((c) => c.args)).toEqual([{ patch: { language: 'es-ES' } }])
    expect(calls.filter((c) => c.cmd === 'plugin:event|emit').map((c) => c.args)).toEqual([
      { event: 'app-language-changed', payload: 'es-ES' },
    ])

    await failCommandUnhandled(page)
    await expect(page.getByRole('alert').locator('.error-title').textContent()).resolves.toContain(
      'Tessellar Studio ha tenido un contratiempo',
    )
    await page.close()
  })

  it('lets a settings window follow a theme announced by another window', async () => {
    const page = await openInMockShell({ windowLabel: 'settings', settings: { language: 'en-US', theme: 'light', welcome_completed: true } })
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBeNull()
    await page.evaluate(() =>
      window.__TESSELLAR_IPC__!.invoke('plugin:event|emit', {
        event: 'app-theme-changed',
        payload: { preference: 'dark', systemTheme: 'light', resolvedTheme: 'dark' },
      }),
    )
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark')
    await expect(page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Dark' }).isChecked()).resolves.toBe(true)
    const commands = (await mockShellCalls(page)).map((call) => call.cmd)
    expect(commands).not.toContain('take_pending_open_vqt_paths')
    expect(await page.locator('.app-viewport--settings').count()).toBe(1)
    await page.close()
  })
})
