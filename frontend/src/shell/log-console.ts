import { onLogRecord, type ShellLogRecord } from './shell'

// Terminal colour sequences (ESC [ … m) that the core's log lines may carry.
const COLOUR_SEQUENCE = /\u001b\[[0-9;]*m/g

const CONSOLE_BY_LEVEL: Record<number, (...data: unknown[]) => void> = {
  1: (...data) => console.trace(...data),
  2: (...data) => console.debug(...data),
  3: (...data) => console.info(...data),
  4: (...data) => console.warn(...data),
  5: (...data) => console.error(...data),
}

/** How records wait before they reach the console. */
export interface ConsoleBatching {
  /** Records gathered this long are written together. */
  delayMs: number
  /** At most this many wait; older ones are counted and left to the log file. */
  maxPending: number
}

export const DEFAULT_CONSOLE_BATCHING: ConsoleBatching = { delayMs: 250, maxPending: 200 }

export function stripColourSequences(text: string): string {
  return text.replace(COLOUR_SEQUENCE, '')
}

function writeAt(level: number, text: string): void {
  ;(CONSOLE_BY_LEVEL[level] ?? CONSOLE_BY_LEVEL[3])(text)
}

/**
 * A receiver of log records that keeps console work off the hot path: during a flood of task
 * output the page writes one console call per run of records at the same level, once per
 * delay, and only the newest records.
 */
export function batchedConsoleWriter(batching: ConsoleBatching = DEFAULT_CONSOLE_BATCHING) {
  let pending: ShellLogRecord[] = []
  let skipped = 0
  let timer: ReturnType<typeof setTimeout> | null = null

  const flush = () => {
    timer = null
    if (pending.length > batching.maxPending) {
      skipped += pending.length - batching.maxPending
      pending = pending.slice(-batching.maxPending)
    }
    if (skipped > 0) writeAt(4, `[log] ${skipped} earlier records are not shown here; the log file has them`)
    skipped = 0
    let run: string[] = []
    let level = pending[0]?.level
    for (const record of pending) {
      if (record.level !== level) {
        writeAt(level, run.join('\n'))
        run = []
        level = record.level
      }
      run.push(stripColourSequences(record.message))
    }
    if (run.length > 0) writeAt(level, run.join('\n'))
    pending = []
  }

  return (record: ShellLogRecord) => {
    pending.push(record)
    // Trimmed as it grows, so a flood never holds more than twice the limit.
    if (pending.length >= batching.maxPending * 2) {
      skipped += pending.length - batching.maxPending
      pending = pending.slice(-batching.maxPending)
    }
    timer ??= setTimeout(flush, batching.delayMs)
  }
}

/** Copies the core's log records onto the web view's console at their levels, in batches. */
export async function attachConsole(batching: ConsoleBatching = DEFAULT_CONSOLE_BATCHING): Promise<void> {
  await onLogRecord(batchedConsoleWriter(batching))
}
