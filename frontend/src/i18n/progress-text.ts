export interface ParsedProgress {
  key: string
  args: string[]
}

const BARE_KEY = /^[a-z][A-Za-z0-9]*$/

/** Splits a progress message into its stage key and "|"-separated arguments. */
export function parseProgressMessage(message: unknown): ParsedProgress {
  const text = message == null ? '' : String(message).trim()
  if (text === '') return { key: 'working', args: [] }
  if (text.includes('|')) {
    const [key, ...args] = text.split('|')
    return { key: key === '' ? 'working' : key, args }
  }
  if (BARE_KEY.test(text)) return { key: text, args: [] }
  return { key: 'working', args: [] }
}

function ownText(table: Record<string, string> | null | undefined, key: string): string | undefined {
  const value = table && Object.hasOwn(table, key) ? table[key] : undefined
  return typeof value === 'string' ? value : undefined
}

/** Turns a task's progress message into the text of the current language's progress table. */
export function translateProgress(message: unknown, table: Record<string, string> | null | undefined, fallback: string): string {
  const { key, args } = parseProgressMessage(message)
  const template = ownText(table, key) ?? ownText(table, 'working') ?? fallback
  if (!template) return fallback
  return template.replace(/\{(\d+)\}/g, (_, index: string) => args[Number(index)] ?? '')
}
