import { onLogRecord } from './shell'

// Terminal colour sequences (ESC [ … m) that the core's log lines may carry.
const COLOUR_SEQUENCE = /\u001b\[[0-9;]*m/g

const CONSOLE_BY_LEVEL: Record<number, (...data: unknown[]) => void> = {
  1: (...data) => console.trace(...data),
  2: (...data) => console.debug(...data),
  3: (...data) => console.info(...data),
  4: (...data) => console.warn(...data),
  5: (...data) => console.error(...data),
}

export function stripColourSequences(text: string): string {
  return text.replace(COLOUR_SEQUENCE, '')
}

/** Copies every core log record onto the web view's console at its level. */
export async function attachConsole(): Promise<void> {
  await onLogRecord(({ level, message }) => {
    const write = CONSOLE_BY_LEVEL[level] ?? CONSOLE_BY_LEVEL[3]
    write(stripColourSequences(message))
  })
}
