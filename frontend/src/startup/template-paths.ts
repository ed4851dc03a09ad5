const QUOTES = new Set(['"', "'"])

function stripQuotes(text: string): string {
  let result = text
  if (result.length > 0 && QUOTES.has(result[0])) result = result.slice(1)
  if (result.length > 0 && QUOTES.has(result[result.length - 1])) result = result.slice(0, -1)
  return result
}

function fileUrlPath(entry: string): string {
  try {
    const url = new URL(entry)
    if (url.protocol !== 'file:') return entry
    const path = decodeURIComponent(url.pathname)
    return /^\/[A-Za-z]:/.test(path) ? path.slice(1) : path
  } catch {
    return entry
  }
}

/** The entries of a template-file delivery: a list, or an object with `paths` or else `argv`. */
export function templatePathEntries(payload: unknown): unknown[] {
  if (Array.isArray(payload)) return payload
  if (payload && typeof payload === 'object') {
    const record = payload as { paths?: unknown; argv?: unknown }
    if (Array.isArray(record.paths)) return record.paths
    if (Array.isArray(record.argv)) return record.argv
  }
  return []
}

/** Template-file paths of a delivery, cleaned, each once, in order. */
export function normaliseTemplatePaths(payload: unknown): string[] {
  // A set: a delivery may carry hundreds of paths.
  const paths = new Set<string>()
  for (const entry of templatePathEntries(payload)) {
    if (typeof entry !== 'string') continue
    let path = stripQuotes(entry.trim())
    if (path === '') continue
    if (path.startsWith('file:')) path = fileUrlPath(path)
    if (path.toLowerCase().endsWith('.vqt')) paths.add(path)
  }
  return [...paths]
}

/** What one drain of the core's queue of opened template files brought. */
export interface TemplateDrain {
  /** The template paths of the first batch. */
  first: string[]
  /** The template paths of every batch. */
  total: number
}

/**
 * Takes the core's queue batch by batch until it answers an empty one: each batch is a round trip
 * of its own, so the page keeps answering while thousands of paths come in. The paths of an
 * announcement, still queued in the core, count with the first batch, each once.
 */
export async function drainTemplateQueue(take: () => Promise<unknown>, announced: unknown = []): Promise<TemplateDrain> {
  let batch = templatePathEntries(await take())
  const first = normaliseTemplatePaths([...templatePathEntries(announced), ...batch])
  const drain: TemplateDrain = { first, total: first.length }
  while (batch.length > 0) {
    batch = templatePathEntries(await take())
    drain.total += normaliseTemplatePaths(batch).length
  }
  return drain
}
