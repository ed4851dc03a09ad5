// The rules of the automatic update check: which preferences hold, when a check is due, and how
// the download's progress reads as a percentage.
import type { UpdateProgress } from '../shell/shell'

export const UPDATE_FREQUENCIES = ['daily', 'weekly', 'monthly'] as const
export type UpdateFrequency = (typeof UPDATE_FREQUENCIES)[number]

export interface UpdatePrefs {
  autoCheckUpdate: boolean
  updateCheckFrequency: UpdateFrequency
  lastUpdateCheckAt: string | null
}

export const DEFAULT_UPDATE_PREFS: UpdatePrefs = { autoCheckUpdate: true, updateCheckFrequency: 'weekly', lastUpdateCheckAt: null }

const HOUR_MS = 3600 * 1000
const DAY_MS = 24 * HOUR_MS

/** The automatic check runs at mount, then once an hour. */
export const UPDATE_CHECK_INTERVAL_MS = HOUR_MS

const PERIOD_MS: Record<UpdateFrequency, number> = { daily: DAY_MS, weekly: 7 * DAY_MS, monthly: 30 * DAY_MS }

export function isUpdateFrequency(value: unknown): value is UpdateFrequency {
  return typeof value === 'string' && (UPDATE_FREQUENCIES as readonly string[]).includes(value)
}

/** Each valid field of a settings document (snake_case, else camelCase) replaces the current value. */
export function mergeUpdatePrefs(current: UpdatePrefs, source: unknown): UpdatePrefs {
  const record = source && typeof source === 'object' ? (source as Record<string, unknown>) : {}
  const pick = (snake: string, camel: string) => (snake in record ? record[snake] : record[camel])
  const auto = pick('auto_check_update', 'autoCheckUpdate')
  const frequency = pick('update_check_frequency', 'updateCheckFrequency')
  const last = pick('last_update_check_at', 'lastUpdateCheckAt')
  return {
    autoCheckUpdate: typeof auto === 'boolean' ? auto : current.autoCheckUpdate,
    updateCheckFrequency: isUpdateFrequency(frequency) ? frequency : current.updateCheckFrequency,
    lastUpdateCheckAt: typeof last === 'string' && last !== '' ? last : current.lastUpdateCheckAt,
  }
}

/** Due without a known last check, with one that does not parse, or once the period has passed. */
export function isUpdateCheckDue(prefs: Pick<UpdatePrefs, 'updateCheckFrequency' | 'lastUpdateCheckAt'>, nowMs: number): boolean {
  if (!prefs.lastUpdateCheckAt) return true
  const last = Date.parse(prefs.lastUpdateCheckAt)
  if (Number.isNaN(last)) return true
  const period = PERIOD_MS[prefs.updateCheckFrequency] ?? PERIOD_MS.weekly
  return nowMs - last >= period
}

/** Follows a download: the percentage is known only with a total length, and reads 100 only when finished. */
export function createDownloadMeter() {
  let total = 0
  let received = 0
  let percent = 0
  return {
    apply(progress: UpdateProgress): number {
      if (progress.event === 'Started') {
        total = Number(progress.data?.contentLength) || 0
        received = 0
      } else if (progress.event === 'Progress') {
        received += Number(progress.data?.chunkLength) || 0
        if (total > 0) percent = Math.min(99, Math.round((received / total) * 100))
      } else if (progress.event === 'Finished') {
        percent = 100
      }
      return percent
    },
  }
}
