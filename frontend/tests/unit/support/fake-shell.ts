import { vi } from 'vitest'

export type Responder = (args: Record<string, unknown>) => unknown

/**
 * Stands in for the shell's injected bridge: answers commands from a script, records every
 * call and lets a test deliver events.
 */
export function installFakeShell(responders: Record<string, Responder> = {}, meta: { windowLabel?: string } = {}) {
  const handlers = new Map<string, Set<(payload: unknown) => void>>()
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    const respond = responders[cmd]
    if (!respond) throw { success: false, code: 'INTERNAL_ERROR', message: `unscripted ${cmd}` }
    return respond(args)
  })
  const listen = vi.fn((event: string, handler: (payload: unknown) => void) => {
    if (!handlers.has(event)) handlers.set(event, new Set())
    handlers.get(event)!.add(handler)
    return () => handlers.get(event)!.delete(handler)
  })
  window.__TESSELLAR_IPC__ = { invoke, listen }
  window.__TESSELLAR_META__ = { windowLabel: meta.windowLabel ?? 'main', os: 'linux' }
  return {
    invoke,
    listen,
    deliver(event: string, payload: unknown) {
      for (const handler of handlers.get(event) ?? []) handler(payload)
    },
    callsOf(cmd: string) {
      return invoke.mock.calls.filter(([name]) => name === cmd).map(([, args]) => args ?? {})
    },
    listenerCount(event: string) {
      return handlers.get(event)?.size ?? 0
    },
  }
}

export function removeFakeShell(): void {
  delete window.__TESSELLAR_IPC__
  delete window.__TESSELLAR_META__
}

/** A failure the way the core refuses a command. */
export function refusal(code: string, message: string) {
  return () => {
    throw { success: false, code, message }
  }
}
