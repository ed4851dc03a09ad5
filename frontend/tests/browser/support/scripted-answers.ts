import type { Page } from 'playwright-core'

/** One scripted answer: a value, a refusal, or either held until the test releases its name. */
export interface ScriptedAnswer {
  value?: unknown
  error?: unknown
  hold?: string
}

interface PageScript {
  set(cmd: string, answers: ScriptedAnswer[]): void
  release(name: string): void
  answer(cmd: string): Promise<unknown> | undefined
}

type ScriptWindow = Window & { __mockShellScript: PageScript; __mockShellListeners: Map<string, Set<unknown>> }

/**
 * Scripts the mock shell's answers (the mock asks this script before its own table): each
 * command answers its list in order and its last answer again and again. Installed before the
 * page starts; the test changes the script and releases held answers while the page runs.
 */
export async function scriptAnswers(page: Page, script: Record<string, ScriptedAnswer[]>): Promise<void> {
  await page.addInitScript((initial: Record<string, ScriptedAnswer[]>) => {
    const lists = new Map(Object.entries(initial).map(([cmd, answers]) => [cmd, [...answers]]))
    const held = new Map<string, (() => void)[]>()
    const pageScript: PageScript = {
      set(cmd, answers) {
        lists.set(cmd, [...answers])
      },
      release(name) {
        const waiting = held.get(name) ?? []
        held.delete(name)
        for (const settle of waiting) settle()
      },
      answer(cmd) {
        const list = lists.get(cmd)
        if (!list || list.length === 0) return undefined
        const answer = list.length > 1 ? list.shift()! : list[0]
        const settle = () => ('error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.value ?? null))
        if (!answer.hold) return settle()
        return new Promise((resolve, reject) => {
          held.set(answer.hold!, [...(held.get(answer.hold!) ?? []), () => void settle().then(resolve, reject)])
        })
      },
    }
    Object.defineProperty(window, '__mockShellScript', { value: pageScript })
  }, script)
}

export function setAnswers(page: Page, cmd: string, answers: ScriptedAnswer[]): Promise<void> {
  return page.evaluate(([name, list]) => (window as unknown as ScriptWindow).__mockShellScript.set(name, list), [cmd, answers] as const)
}

export function releaseHeld(page: Page, name: string): Promise<void> {
  return page.evaluate((held) => (window as unknown as ScriptWindow).__mockShellScript.release(held), name)
}

/** How many handlers the page has subscribed to an event. */
export function listenerCount(page: Page, event: string): Promise<number> {
  return page.evaluate((name) => (window as unknown as ScriptWindow).__mockShellListeners.get(name)?.size ?? 0, event)
}
