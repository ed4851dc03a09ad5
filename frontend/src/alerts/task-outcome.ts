import { fillPlaceholders, textAt } from '../i18n/text-tables'
import { notifyTaskOutcome } from './notifications'
import { playTaskOutcomeSound } from './player'
import type { TaskSoundKind } from './sound-themes'

/** The fields of an Earth Engine task that name it. */
export interface TaskOutcomeSubject {
  description?: string | null
  operationId?: string | null
}

const nonBlank = (value: unknown) => (typeof value === 'string' ? value.trim() : '')

/** The task's full name for a notification: its description, else its operation id, else "—". */
export function taskAlertName(task: TaskOutcomeSubject): string {
  return nonBlank(task.description) || nonBlank(task.operationId) || '—'
}

/**
 * A task that was active ended succeeded or failed: the chosen sound plays and, when the user
 * switched them on, a notification in the texts' language is posted. Either may happen alone.
 */
export function alertTaskOutcome(task: TaskOutcomeSubject, kind: TaskSoundKind, texts: unknown): void {
  playTaskOutcomeSound(kind)
  const entry = kind === 'success' ? 'geeTaskNotifaction.success' : 'geeTaskNotifaction.fail'
  const title = textAt(texts, `${entry}.title`)
  if (!title) return
  const body = fillPlaceholders(textAt(texts, `${entry}.body`) ?? '', { taskName: taskAlertName(task) })
  void notifyTaskOutcome({ title, body })
}
