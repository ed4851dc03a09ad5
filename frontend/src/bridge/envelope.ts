export type Envelope<T = unknown> = { status: 'ok'; data: T } | { status: 'error'; error: unknown }

export function isScriptError(value: unknown): value is Error {
  return value instanceof Error
}

/** Settles a command into an envelope; a script error (a fault of the page) is thrown on. */
export async function wrapCommand<T>(command: Promise<unknown>): Promise<Envelope<T>> {
  try {
    return { status: 'ok', data: (await command) as T }
  } catch (error) {
    if (isScriptError(error)) throw error
    return { status: 'error', error }
  }
}
