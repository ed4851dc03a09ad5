import { computed, getCurrentScope, onScopeDispose, ref } from 'vue'
import { api, type EventPayloads } from '../api'
import type { Unlisten } from '../shell/shell'

/** Where every follower's progress bar starts. */
export const INITIAL_TASK_PROGRESS = 0.02

/** Events that end an environment or project task. */
export type TaskFinishedEvent =
  | 'conda-create-finished'
  | 'conda-install-finished'
  | 'conda-delete-finished'
  | 'gee-project-create-finished'
  | 'gee-project-delete-finished'

/** The running jobs that a dialog starts and a page follows. */
export interface CreatingJob {
  taskId: string
  envName: string
  pythonVersion: string
  /** Set for a manifest import; absent for a create. */
  mode?: 'import'
}

export interface InstallingJob {
  taskId: string
  envName: string
  /** Names to install. */
  packages: string[]
  removed: string[]
}

export interface ProjectCreatingJob {
  taskId: string
  projectId: string
  displayName: string
}

/** The task id of a start answer or a task event: `taskId`, else `task_id`; empty when neither is a text. */
export function taskIdOf(record: unknown): string {
  if (!record || typeof record !== 'object') return ''
  const { taskId, task_id: snakeId } = record as { taskId?: unknown; task_id?: unknown }
  if (typeof taskId === 'string' && taskId !== '') return taskId
  return typeof snakeId === 'string' ? snakeId : ''
}

/** The package edit that an add-packages start hands over; none without a task id. */
export function installingJobFrom(payload: unknown): InstallingJob | null {
  const taskId = taskIdOf(payload).trim()
  if (taskId === '') return null
  return { ...(payload as InstallingJob), taskId }
}

/**
 * Follows one background task at a time: its progress from 0.02 upwards, never back, with the
 * last non-empty stage message (for the progress translator), until its finishing event.
 * Events of other task ids are ignored. Subscriptions end with the task, with `stop`, or with
 * the component that created the follower.
 */
export function useTaskFollower<K extends TaskFinishedEvent>(finishedEvent: K) {
  const taskId = ref<string | null>(null)
  const progress = ref(0)
  const message = ref('')
  const percent = computed(() => Math.round(Math.min(Math.max(progress.value, 0), 1) * 100))
  let unlisteners: Unlisten[] = []
  // Counts follow and stop calls, so a subscription that arrives after them is dropped.
  let generation = 0

  function stop(): void {
    generation += 1
    for (const unlisten of unlisteners) unlisten()
    unlisteners = []
    taskId.value = null
    progress.value = 0
    message.value = ''
  }

  /** Resolves once both events are heard, so a command sent after it misses none of them. */
  async function follow(id: string, onFinished: (payload: EventPayloads[K]) => void): Promise<void> {
    stop()
    const followed = generation
    const current = () => generation === followed
    taskId.value = id
    progress.value = INITIAL_TASK_PROGRESS
    const settled = await Promise.allSettled([
      api.events.on('cli-task-progress', (payload) => {
        if (!current() || taskIdOf(payload) !== id) return
        if (Number.isFinite(payload.progress)) progress.value = Math.max(progress.value, payload.progress)
        if (typeof payload.message === 'string' && payload.message.trim() !== '') message.value = payload.message
      }),
      api.events.on(finishedEvent, (payload) => {
        if (!current() || taskIdOf(payload) !== id) return
        stop()
        onFinished(payload)
      }),
    ])
    const made = settled.flatMap((outcome) => (outcome.status === 'fulfilled' ? [outcome.value] : []))
    const failure = settled.find((outcome) => outcome.status === 'rejected')
    if (current() && !failure) {
      unlisteners = made
      return
    }
    for (const unlisten of made) unlisten()
    if (failure) {
      if (current()) stop()
      throw failure.reason
    }
  }

  if (getCurrentScope()) onScopeDispose(stop)

  return { taskId, progress, percent, message, follow, stop }
}

export type TaskFollower<K extends TaskFinishedEvent> = ReturnType<typeof useTaskFollower<K>>
