import type { Page } from 'playwright-core'

/**
 * A scripted answer: the first whose `match` fields all equal those of the call's record
 * (`payload`, else `patch`, else `args`, else the arguments) answers. `hold` keeps it pending
 * until the test releases that name; `once` answers one call only. `compute` is the body of a
 * function of the arguments that makes the value in the page (for answers too large to ship).
 */
export interface MockAnswer {
  match?: Record<string, unknown>
  value?: unknown
  compute?: string
  error?: unknown
  hold?: string
  once?: boolean
}

export interface MockShellOptions {
  windowLabel: string
  settings: { language: string; theme: string; welcome_completed: boolean } & Record<string, unknown>
  answers?: Record<string, MockAnswer[]>
  /** The shell paints in software, as on a machine without a graphics processor. */
  paintsOnCpu?: boolean
}

export interface MockCall {
  cmd: string
  args: Record<string, unknown>
}

/**
 * Injects a scripted shell before the page starts, the way the real shell injects its two
 * globals: commands answer from a small settings record and the test's script, events reach
 * every listener (the sender included), windows open and close, and every call is recorded.
 * Anything unscripted is refused with the real shell's text.
 */
export async function installMockShell(page: Page, options: MockShellOptions): Promise<void> {
  await page.addInitScript((opts: MockShellOptions) => {
    type MockAnswerRecord = { match?: Record<string, unknown>; value?: unknown; compute?: string; error?: unknown; hold?: string; once?: boolean }
    const settings: Record<string, unknown> = {
      auto_check_update: true, update_check_frequency: 'weekly', last_update_check_at: null, ...opts.settings,
    }
    const calls: { cmd: string; args: unknown }[] = []
    const listeners = new Map<string, Set<(payload: unknown) => void>>()
    const held = new Map<string, (() => void)[]>()
    const used = new Set<unknown>()
    const windows = new Set(['main', opts.windowLabel])
    const deliver = (event: string, payload: unknown) =>
      setTimeout(() => listeners.get(event)?.forEach((handler) => handler(payload)), 0)
    const refuse = (code: string, message: string) => Promise.reject({ success: false, code, message })
    const snake = (key: string) => key.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`)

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
        for (const [key, value] of Object.entries(args.patch as Record<string, unknown>)) settings[snake(key)] = value
        return { ...settings }
      },
      take_pending_open_vqt_paths: () => [],
      // The private toolchain is there unless a test says otherwise.
      check_welcome_environment: () => ({
        isEnvExists: true, alreadyInstalled: true, progress: 1, message: '本地研究环境已就绪', dataDir: '/tessellar', gcloudPath: null, pythonPath: null,
      }),
      report_frontend_error: () => null,
      'plugin:event|emit': (args) => {
        deliver(String(args.event), args.payload)
        return null
      },
      'plugin:window|set_min_size': () => null,
      'plugin:window|get_all_windows': () => [...windows],
      'plugin:window|current_monitor': () => ({ size: { width: 2880, height: 1800 }, scaleFactor: 2 }),
      'plugin:window|unminimize': () => null,
      'plugin:window|show': () => null,
      'plugin:window|set_focus': () => null,
      'plugin:webview|create_webview_window': (args) => {
        const label = String((args.options as { label?: unknown }).label)
        windows.add(label)
        deliver('window://created', { label })
        return null
      },
    }

    function matches(answer: { match?: Record<string, unknown> }, args: Record<string, unknown>): boolean {
      const record = (args.payload ?? args.patch ?? args.args ?? args) as Record<string, unknown>
      return Object.entries(answer.match ?? {}).every(([key, value]) => JSON.stringify(record?.[key]) === JSON.stringify(value))
    }

    const script: Record<string, MockAnswerRecord[]> = { ...opts.answers }

    function scripted(cmd: string, args: Record<string, unknown>): Promise<unknown> | undefined {
      const answer = script[cmd]?.find((candidate) => !used.has(candidate) && matches(candidate, args))
      if (!answer) return undefined
      if (answer.once) used.add(answer)
      // A computed value is made when the call arrives, so a held answer settles without that work.
      const computed = answer.compute ? new Function('args', answer.compute)(args) : undefined
      const value = () => {
        if (answer.compute) return computed
        return answers[cmd] && !('value' in answer) ? answers[cmd](args) : answer.value
      }
      const settle = () => ('error' in answer ? Promise.reject(answer.error) : Promise.resolve(value()))
      if (!answer.hold) return settle()
      return new Promise((resolve, reject) => {
        const waiting = held.get(answer.hold!) ?? []
        waiting.push(() => settle().then(resolve, reject))
        held.set(answer.hold!, waiting)
      })
    }

    const ipc = {
      invoke(cmd: string, args: Record<string, unknown> = {}) {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) })
        if (cmd === 'stop_cli_task' && !script.stop_cli_task) return refuse('TASK_NOT_FOUND', `任务不存在: ${String(args.taskId)}`)
        const fromScript = scripted(cmd, args)
        if (fromScript) return fromScript
        const answer = answers[cmd]
        if (answer) return Promise.resolve(answer(args))
        return Promise.reject(cmd.startsWith('plugin:') ? `Command ${cmd} not allowed by ACL` : `Command ${cmd} not found`)
      },
      listen(event: string, handler: (payload: unknown) => void) {
        if (!listeners.has(event)) listeners.set(event, new Set())
        listeners.get(event)!.add(handler)
        return () => listeners.get(event)?.delete(handler)
      },
    }
    const control = {
      release(name: string) {
        for (const settle of held.get(name) ?? []) settle()
        held.delete(name)
      },
      emit: deliver,
      script(cmd: string, answers: MockAnswerRecord[]) {
        script[cmd] = answers
      },
      closeWindow(label: string) {
        windows.delete(label)
        deliver('window://destroyed', { label })
      },
      listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
      settings,
    }
    Object.defineProperty(window, '__TESSELLAR_IPC__', { value: Object.freeze(ipc) })
    Object.defineProperty(window, '__TESSELLAR_META__', { value: Object.freeze({ windowLabel: opts.windowLabel, os: 'linux', paintsOnCpu: opts.paintsOnCpu === true }) })
    Object.defineProperty(window, '__mockShellCalls', { value: calls })
    Object.defineProperty(window, '__mockShell', { value: control })
  }, options)
}

interface MockShellControl {
  release(name: string): void
  emit(event: string, payload: unknown): void
  script(cmd: string, answers: MockAnswer[]): void
  closeWindow(label: string): void
  listenerCount(event: string): number
  settings: Record<string, unknown>
}

const control = (page: Page) => page.evaluateHandle(() => (window as unknown as { __mockShell: MockShellControl }).__mockShell)

export function mockShellCalls(page: Page): Promise<MockCall[]> {
  return page.evaluate(() => (window as unknown as { __mockShellCalls: MockCall[] }).__mockShellCalls)
}

/** The calls of one command, by their arguments. */
export async function callsOf(page: Page, cmd: string): Promise<Record<string, unknown>[]> {
  return (await mockShellCalls(page)).filter((call) => call.cmd === cmd).map((call) => call.args)
}

/** Settles the answers held under this name. */
export async function releaseHeld(page: Page, name: string): Promise<void> {
  await (await control(page)).evaluate((shell, held) => shell.release(held), name)
}

/** Delivers an event as the core or another window would send it. */
export async function emitEvent(page: Page, event: string, payload: unknown): Promise<void> {
  await (await control(page)).evaluate((shell, [name, body]) => shell.emit(name as string, body), [event, payload] as const)
}

/** Replaces the scripted answers of one command while the page runs. */
export async function scriptAnswers(page: Page, cmd: string, answers: MockAnswer[]): Promise<void> {
  await (await control(page)).evaluate((shell, [name, list]) => shell.script(name as string, list as MockAnswer[]), [cmd, answers] as const)
}

export async function closeShellWindow(page: Page, label: string): Promise<void> {
  await (await control(page)).evaluate((shell, name) => shell.closeWindow(name), label)
}

/** How many handlers the page has subscribed to an event. */
export async function listenerCount(page: Page, event: string): Promise<number> {
  return (await control(page)).evaluate((shell, name) => shell.listenerCount(name), event)
}

export async function storedSettings(page: Page): Promise<Record<string, unknown>> {
  return (await control(page)).evaluate((shell) => ({ ...shell.settings }))
}
