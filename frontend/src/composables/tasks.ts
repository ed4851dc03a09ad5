import { computed, getCurrentScope, onScopeDispose, ref } from 'vue'
import { api, type EventPayloads } from '../api'
import type { Unlisten } from '../shell/shell'
import { useEarlyTaskEvents } from './early-task-events'
import { INITIAL_TASK_PROGRESS, taskIdOf, type TaskFinishedEvent } from './task-events'

export { INITIAL_TASK_PROGRESS, predictedTaskId, taskIdOf, type TaskFinishedEvent } from './task-events'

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

/** The package edit that an add-packages start hands over; none without a task id. */
export function installingJobFrom(payload: unknown): InstallingJob | null {
  const taskId = taskIdOf(payload).trim()
  if (taskId === '') return null
  return { ...(payload as InstallingJob), taskId }
}

export interface TrackedTaskStart<K extends TaskFinishedEvent> {
  /** The id the core will give the task (`predictedTaskId`). */
  predicted: string
  finishedEvent: K
  /** Sends the start command; its answer carries the task id. */
  send: () => Promise<unknown>
}

/**
 * Starts a task that a page follows once the start is answered. A task may end before its
 * answer arrives, so its events are recorded from before the send until a follower of that id
 * takes them over; a refused start or an answer naming another task leaves no record behind.
 * Resolves to the answered task id; rejects a refusal and an answer without an id.
 */
export async function startTrackedTask<K extends TaskFinishedEvent>({ predicted, finishedEvent, send }: TrackedTaskStart<K>): Promise<string> {
  const earlyEvents = useEarlyTaskEvents()
  await earlyEvents.record(predicted, finishedEvent)
  try {
    const taskId = taskIdOf(await send()).trim()
    if (taskId === '') throw new Error('answer without taskId')
    if (taskId !== predicted) earlyEvents.drop(predicted)
    return taskId
  } catch (error) {
    earlyEvents.drop(predicted)
    throw error
  }
}

/**
 * Follows one background task at a time: its progress from 0.02 upwards, never back, with the
 * last non-empty stage message (for the progress translator), until its finishing event.
 * What the task reported before it was followed (see `startTrackedTask`) is merged in, and an
 * end heard early is handed over as if it arrived now. Events of other task ids are ignored.
 * Subscriptions end with the task, with `stop`, or with the component that created the follower.
 */
export function useTaskFollower<K extends TaskFinishedEvent>(finishedEvent: K) {
  const earlyEvents = useEarlyTaskEvents()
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
      takeOverEarlyEvents(id, onFinished)
      return
    }
    for (const unlisten of made) unlisten()
    if (failure) {
      if (current()) {
        stop()
        earlyEvents.drop(id)
      }
      throw failure.reason
    }
  }

  function takeOverEarlyEvents(id: string, onFinished: (payload: EventPayloads[K]) => void): void {
    const early = earlyEvents.take<K>(id)
    if (!early) return
    progress.value = Math.max(progress.value, early.progress)
    // A stage heard since the subscription is newer than the recorded one.
    if (early.message !== '' && message.value === '') message.value = early.message
    if (early.finished) {
      stop()
      onFinished(early.finished)
    }
  }

  if (getCurrentScope()) onScopeDispose(stop)

  return { taskId, progress, percent, message, follow, stop }
}

export type TaskFollower<K extends TaskFinishedEvent> = ReturnType<typeof useTaskFollower<K>>
