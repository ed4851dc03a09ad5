// The task panel's rules: task identity and state, what a card shows, merging the live list
// with the stored one, when to poll again, and which state changes deserve an alert.
import type { DetectGeeTasksResult, GeeTaskSummary } from '../api'
import type { TaskSoundKind } from '../alerts'

const NO_VALUE = '—'
const ACTIVE_STATES = new Set(['PENDING', 'RUNNING', 'CANCELLING'])
const SHORT_NAME_LENGTH = 10

/** Polling after a failed query, while active tasks are still shown. */
export const FALLBACK_POLL_MS = 5_000

export function taskKey(task: Pick<GeeTaskSummary, 'operationId' | 'name'>): string {
  return task.operationId || task.name || ''
}

const upper = (state: unknown) => (typeof state === 'string' ? state.trim().toUpperCase() : '')

export function isActiveTask(task: Pick<GeeTaskSummary, 'state'>): boolean {
  return ACTIVE_STATES.has(upper(task.state))
}

/** The translated state, else Google's own text, else the state key, else "—". */
export function stateLabel(task: Pick<GeeTaskSummary, 'state' | 'stateRaw'>, labels: Readonly<Record<string, string>>): string {
  const key = upper(task.state) || upper(task.stateRaw)
  return labels[key] || task.stateRaw?.trim() || key || NO_VALUE
}

export function fullName(task: Pick<GeeTaskSummary, 'description' | 'operationId'>): string {
  return (task.description || task.operationId || '').trim()
}

export function shortName(task: Pick<GeeTaskSummary, 'description' | 'operationId'>): string {
  const name = fullName(task)
  if (name === '') return NO_VALUE
  return name.length > SHORT_NAME_LENGTH ? `${name.slice(0, SHORT_NAME_LENGTH)}…` : name
}

export function progressPercent(progress: unknown): number {
  if (typeof progress !== 'number' || Number.isNaN(progress)) return 0
  return Math.min(Math.max(Math.round(progress * 100), 0), 100)
}

const timeOf = (text: string | null | undefined): number | null => {
  if (!text) return null
  const time = new Date(text).getTime()
  return Number.isNaN(time) ? null : time
}

const twoDigits = (value: number) => String(value).padStart(2, '0')

export function spanText(seconds: number): string {
  if (seconds < 0) return NO_VALUE
  const whole = Math.floor(seconds)
  if (whole >= 3600) return `${Math.floor(whole / 3600)}h ${twoDigits(Math.floor((whole % 3600) / 60))}m`
  if (whole >= 60) return `${Math.floor(whole / 60)}m ${twoDigits(whole % 60)}s`
  return `${whole}s`
}

/** From the start (else the creation) to now while active, else to the end (else the last update). */
export function elapsedText(task: GeeTaskSummary, now: number): string {
  const start = timeOf(task.startTime) ?? timeOf(task.createTime)
  if (start === null) return NO_VALUE
  const end = isActiveTask(task) ? now : (timeOf(task.endTime) ?? timeOf(task.updateTime) ?? now)
  return spanText((end - start) / 1000)
}

export function eecuText(usage: unknown, unavailable: string): string {
  if (typeof usage !== 'number' || !Number.isFinite(usage) || usage < 0) return unavailable
  const digits = Number.isInteger(usage) || usage >= 100 ? 0 : 2
  return `${usage.toFixed(digits)} EECU·s`
}

/** Shown for failed tasks only: the message with its code, either alone, else the fallback. */
export function failureReason(task: Pick<GeeTaskSummary, 'errorMessage' | 'errorCode'>, unavailable: string): string {
  const message = task.errorMessage?.trim() ?? ''
  const code = task.errorCode ?? null
  if (message && code !== null) return `${message} (${code})`
  return message || (code !== null ? String(code) : unavailable)
}

/**
 * The live list over the stored one: a live task replaces its stored entry, new ones follow,
 * newest first (an unreadable creation time counts as the oldest). Without stored tasks the
 * live list keeps the core's order.
 */
export function mergeStoredTasks(live: DetectGeeTasksResult, stored: readonly GeeTaskSummary[]): DetectGeeTasksResult {
  if (stored.length === 0) return live
  const byKey = new Map<string, GeeTaskSummary>()
  for (const task of [...stored, ...(live.tasks ?? [])]) byKey.set(taskKey(task), task)
  const tasks = [...byKey.values()].sort(
    (a, b) => (timeOf(b.createTime) ?? Number.NEGATIVE_INFINITY) - (timeOf(a.createTime) ?? Number.NEGATIVE_INFINITY) || 0,
  )
  return { ...live, tasks, activeCount: tasks.filter(isActiveTask).length }
}

/** The delay of the next poll the core recommends, or null when no poll is due. */
export function nextPollDelay(result: Pick<DetectGeeTasksResult, 'recommendedPollIntervalMs' | 'activeCount'> | null): number | null {
  if (!result) return null
  const interval = result.recommendedPollIntervalMs
  if (typeof interval !== 'number' || !(interval > 0)) return null
  if (typeof result.activeCount === 'number' && result.activeCount <= 0) return null
  return interval
}

export type StateMemory = ReadonlyMap<string, string>

export interface TaskOutcome {
  task: GeeTaskSummary
  kind: TaskSoundKind
}

/**
 * The states now seen, and the tasks that went from active to succeeded or failed since the
 * memory was taken. A task first seen finished, or cancelled, gives nothing.
 */
export function detectOutcomes(memory: StateMemory, tasks: readonly GeeTaskSummary[]): { memory: StateMemory; outcomes: TaskOutcome[] } {
  const next = new Map<string, string>()
  const outcomes: TaskOutcome[] = []
  for (const task of tasks) {
    const key = taskKey(task)
    if (key === '') continue
    const state = upper(task.state)
    next.set(key, state)
    const before = memory.get(key)
    if (before === undefined || before === state || !ACTIVE_STATES.has(before)) continue
    if (state === 'SUCCEEDED') outcomes.push({ task, kind: 'success' })
    else if (state === 'FAILED') outcomes.push({ task, kind: 'failed' })
  }
  return { memory: next, outcomes }
}
