import type { EventHandler, Unlisten } from '../../shell/shell'
import type { EventName, EventPayloads, WindowEvents } from '../events'

// The preview is one window with no core behind it: the events its listeners hear are the ones
// its own answers report, as the core would, and the ones the page announces itself.
const handlers = new Map<string, Set<EventHandler>>()

/** Delivers an event to every handler listening now. */
export function send<K extends EventName>(event: K, payload: EventPayloads[K]): void {
  for (const handler of [...(handlers.get(event) ?? [])]) handler(payload)
}

export const previewEvents = {
  async on<K extends EventName>(event: K, handler: (payload: EventPayloads[K]) => void): Promise<Unlisten> {
    const listening = handlers.get(event) ?? new Set<EventHandler>()
    handlers.set(event, listening)
    const own = handler as EventHandler
    listening.add(own)
    return () => void listening.delete(own)
  },
  async announce<K extends keyof WindowEvents>(event: K, payload: WindowEvents[K]): Promise<void> {
    send<K>(event, payload as EventPayloads[K])
  },
}
