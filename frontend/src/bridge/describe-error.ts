import { isScriptError } from './envelope'

function jsonText(value: unknown): string {
  try {
    const text = JSON.stringify(value)
    return text === undefined ? String(value) : text
  } catch {
    return String(value)
  }
}

/** One text for any thrown or refused value; the core's record reads "[CODE] message". */
export function describeError(value: unknown): string {
  if (value === null) return 'null'
  if (value === undefined) return 'undefined'
  if (typeof value === 'string') return value
  if (isScriptError(value)) {
    const head = `${value.name}: ${value.message}`
    return value.stack ? `${head}\n${value.stack}` : head
  }
  if (typeof value === 'object') {
    if ('code' in value || 'message' in value) {
      const record = value as { code?: unknown; message?: unknown }
      const message = 'message' in record ? String(record.message) : jsonText(value)
      const code = record.code == null ? '' : String(record.code)
      return code !== '' ? `[${code}] ${message}` : message
    }
    return jsonText(value)
  }
  return String(value)
}

/** What a refusal says to a user: the core's own message, else the thrown text. */
export function reasonOf(value: unknown): string {
  if (value && typeof value === 'object' && 'message' in value) return String((value as { message: unknown }).message)
  return describeError(value)
}

/**
 * The core's words behind a failure, each line once: a tool retried three times repeats its
 * output, which a reader needs only once.
 */
export function failureDetails(error: unknown): string {
  const seen = new Set<string>()
  const lines: string[] = []
  for (const line of reasonOf(error).split('\n')) {
    const key = line.trim()
    if (key === '' || seen.has(key)) continue
    seen.add(key)
    lines.push(line.trimEnd())
  }
  return lines.join('\n')
}
