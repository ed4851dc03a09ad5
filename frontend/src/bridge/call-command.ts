import { describeError } from './describe-error'
import { isScriptError } from './envelope'
import { reportError } from './error-reporting'

function codeOf(value: unknown): string {
  if (value && typeof value === 'object' && 'code' in value) return String((value as { code: unknown }).code)
  return 'INVOKE_ERROR'
}

/** Runs a client method: a refused command is reported (source "invoke") and thrown. */
export async function callCommand<T = unknown>(start: () => Promise<unknown>, options: { toast?: boolean } = {}): Promise<T> {
  const result = await start()
  if (result && typeof result === 'object' && 'status' in result) {
    const envelope = result as { status: unknown; data?: unknown; error?: unknown }
    if (envelope.status === 'error') {
      const error = envelope.error
      reportError(
        {
          source: 'invoke',
          code: codeOf(error),
          message: describeError(error),
          stack: isScriptError(error) ? error.stack : undefined,
        },
        { toast: options.toast ?? false },
      )
      throw error
    }
    return envelope.data as T
  }
  return result as T
}
