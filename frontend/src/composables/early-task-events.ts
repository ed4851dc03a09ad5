import { api, type EventPayloads } from '../api'
import type { Unlisten } from '../shell/shell'
import { perWindow } from './per-window'
import { INITIAL_TASK_PROGRESS, taskIdOf, type TaskFinishedEvent } from './task-events'

/** What a task reported before its follower took it over. */
export interface EarlyTaskEvents<K extends TaskFinishedEvent = TaskFinishedEvent> {
  progress: number
  message: string
  /** The finishing payload, when the task ended before it was taken over. */
  finished: EventPayloads[K] | null
}

interface Recording {
  events: EarlyTaskEvents
  unlisteners: Unlisten[]
}

/**
 * Hears a task from before its start command is sent until the page that follows it takes it
 * over, so that no progress and no finishing event is lost while the answer is on its way
 * (a fast task may end before its starter has heard that it began).
 */
export function createEarlyTaskEvents() {
  const recordings = new Map<string, Recording>()

  function stopRecording(taskId: string): Recording | undefined {
    const recording = recordings.get(taskId)
    recordings.delete(taskId)
    for (const unlisten of recording?.unlisteners ?? []) unlisten()
    return recording
  }

  /** Resolves once both events are heard; a failure to subscribe leaves nothing behind. */
  async function record<K extends TaskFinishedEvent>(taskId: string, finishedEvent: K): Promise<void> {
    stopRecording(taskId)
    const recording: Recording = { events: { progress: INITIAL_TASK_PROGRESS, message: '', finished: null }, unlisteners: [] }
    recordings.set(taskId, recording)
    const settled = await Promise.allSettled([
      api.events.on('cli-task-progress', (payload) => {
        if (taskIdOf(payload) !== taskId) return
        if (Number.isFinite(payload.progress)) recording.events.progress = Math.max(recording.events.progress, payload.progress)
        if (typeof payload.message === 'string' && payload.message.trim() !== '') recording.events.message = payload.message
      }),
      api.events.on(finishedEvent, (payload) => {
        if (taskIdOf(payload) === taskId) recording.events.finished = payload
      }),
    ])
    const made = settled.flatMap((outcome) => (outcome.status === 'fulfilled' ? [outcome.value] : []))
    const failure = settled.find((outcome) => outcome.status === 'rejected')
    if (recordings.get(taskId) !== recording || failure) {
      for (const unlisten of made) unlisten()
      if (recordings.get(taskId) === recording) recordings.delete(taskId)
      if (failure) throw failure.reason
      return
    }
    recording.unlisteners = made
  }

  /** Ends the recording and hands over what it heard; none when nothing was recorded. */
  function take<K extends TaskFinishedEvent>(taskId: string): EarlyTaskEvents<K> | null {
    return (stopRecording(taskId)?.events as EarlyTaskEvents<K> | undefined) ?? null
  }

  function drop(taskId: string): void {
    stopRecording(taskId)
  }

  return { record, take, drop }
}

export type EarlyTaskEventLog = ReturnType<typeof createEarlyTaskEvents>

export const useEarlyTaskEvents = perWindow(createEarlyTaskEvents)
