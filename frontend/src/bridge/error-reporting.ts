import { reactive } from 'vue'
import { isInsideShell } from '../shell/shell'
import { bridgeClient } from './bridge-client'

export interface ErrorReport {
  source?: string
  code?: string
  message: string
  stack?: string
  url?: string
  line?: number
  col?: number
}

/** What `report_frontend_error` writes into the core's log; absent fields are sent as null. */
export interface FrontendErrorPayload {
  source: string
  message: string
  stack: string | null
  url: string | null
  line: number | null
  col: number | null
}

export interface ToastRecord {
  id: number
  source: string
  code: string
  message: string
  stack?: string
  at: number
}

export const DEDUP_WINDOW_MS = 800

/** Page-wide toast state shared by every view. */
export const toastState = reactive<{ record: ToastRecord | null; suppressed: boolean }>({
  record: null,
  suppressed: false,
})

let nextToastId = 1
let lastReport: { key: string; at: number } | null = null

export function clearToast(): void {
  toastState.record = null
}

/** The settings view turns this on while it is mounted; turning it on hides the toast. */
export function setToastSuppressed(suppressed: boolean): void {
  toastState.suppressed = suppressed
  if (suppressed) clearToast()
}

function showToast(report: ErrorReport, source: string, at: number): void {
  toastState.record = {
    id: nextToastId++,
    source,
    code: report.code || 'FRONTEND_RUNTIME_ERROR',
    message: report.message || 'UNKNOWN_ERROR',
    stack: report.stack,
    at,
  }
}

/** Sends a report to the core's log, dropping a repeat of the last one within 800 ms. */
export function reportError(report: ErrorReport, options: { toast?: boolean } = {}): void {
  const source = report.source || 'manual'
  const key = `${source}|${report.message}`
  const now = Date.now()
  if (lastReport && lastReport.key === key && now - lastReport.at < DEDUP_WINDOW_MS) return
  lastReport = { key, at: now }

  if ((options.toast ?? true) && !toastState.suppressed) showToast(report, source, now)

  // The browser preview sends no command.
  if (!isInsideShell()) return
  const payload: FrontendErrorPayload = {
    source,
    message: report.message,
    stack: report.stack ?? null,
    url: report.url ?? null,
    line: report.line ?? null,
    col: report.col ?? null,
  }
  bridgeClient.reportFrontendError(payload).catch((failure: unknown) => console.error('[report_frontend_error] 上报失败:', failure))
}
