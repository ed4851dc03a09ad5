import type { Page } from 'playwright-core'

export interface MockShellOptions {
  windowLabel: string
  settings: { language: string; theme: string; welcome_completed: boolean }
}

export interface MockCall {
  cmd: string
  args: Record<string, unknown>
}

/**
 * Injects a scripted shell before the page starts, the way the real shell injects its two
 * globals: commands answer from a small settings record, events reach every listener
 * (the sender included), and every call is recorded for the test to read.
 */
export async function installMockShell(page: Page, options: MockShellOptions): Promise<void> {
  await page.addInitScript((opts: MockShellOptions) => {
    const settings = { ...opts.settings }
    const calls: { cmd: string; args: unknown }[] = []
    const listeners = new Map<string, Set<(payload: unknown) => void>>()
    const deliver = (event: string, payload: unknown) =>
      setTimeout(() => listeners.get(event)?.forEach((handler) => handler(payload)), 0)
    const refuse = (code: string, message: string) => Promise.reject({ success: false, code, message })

    const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
      get_startup_context: () => ({
        version: '0.4.1-beta.1',
        theme: settings.theme,
        systemTheme: 'light',
        resolvedTheme: settings.theme === 'dark' ? 'dark' : 'light',
        language: settings.language,
        welcomeCompleted: settings.welcome_completed,
      }),
      get_settings: () => ({ ...settings }),
      patch_settings: (args) => {
        const patch = args.patch as Record<string, unknown>
        if (typeof patch.language === 'string') settings.language = patch.language
        if (typeof patch.theme === 'string') settings.theme = patch.theme
        return { ...settings }
      },
      take_pending_open_vqt_paths: () => [],
      report_frontend_error: () => null,
      'plugin:event|emit': (args) => {
        deliver(String(args.event), args.payload)
        return null
      },
    }

    const ipc = {
      invoke(cmd: string, args: Record<string, unknown> = {}) {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) })
        const scripted = (window as { __mockShellScript?: { answer(cmd: string): Promise<unknown> | undefined } }).__mockShellScript?.answer(cmd)
        if (scripted) return scripted
        if (cmd === 'stop_cli_task') return refuse('TASK_NOT_FOUND', `任务不存在: ${String(args.taskId)}`)
        const answer = answers[cmd]
        if (!answer) return Promise.reject(`Command ${cmd} not allowed by ACL`)
        return Promise.resolve(answer(args))
      },
      listen(event: string, handler: (payload: unknown) => void) {
        if (!listeners.has(event)) listeners.set(event, new Set())
        listeners.get(event)!.add(handler)
        return () => listeners.get(event)?.delete(handler)
      },
    }
    Object.defineProperty(window, '__TESSELLAR_IPC__', { value: Object.freeze(ipc) })
    Object.defineProperty(window, '__TESSELLAR_META__', { value: Object.freeze({ windowLabel: opts.windowLabel, os: 'linux' }) })
    Object.defineProperty(window, '__mockShellCalls', { value: calls })
    Object.defineProperty(window, '__mockShellListeners', { value: listeners })
  }, options)
}

export function mockShellCalls(page: Page): Promise<MockCall[]> {
  return page.evaluate(() => (window as unknown as { __mockShellCalls: MockCall[] }).__mockShellCalls)
}
