// The task panel's loads: the first load of a selected project, the user's refreshes and the
// polls the core asks for, with at most one of each running, one timer, and every answer for a
// project that is no longer selected dropped.
import { ref, shallowRef } from 'vue'
import type { DetectGeeTasksResult, GeeTaskSummary } from '../api'
import {
  detectOutcomes,
  FALLBACK_POLL_MS,
  isActiveTask,
  mergeStoredTasks,
  nextPollDelay,
  type StateMemory,
  type TaskOutcome,
} from './task-rules'

export type TaskLoadMode = 'initial' | 'user' | 'poll'

/** Text keys of the panel's notices and its query failure. */
export const TASK_PANEL_TEXTS = {
  persistFailed: 'gee_tasks.persistFailed',
  cachedFallback: 'gee_tasks.cachedFallback',
  queryFailed: 'gee_tasks.queryFailed',
} as const

export interface TaskPanelSources {
  detect(projectId: string): Promise<DetectGeeTasksResult>
  listStored(projectId: string): Promise<DetectGeeTasksResult>
  /** A task that was active has just succeeded or failed. */
  alert(outcome: TaskOutcome): void
}

const storedTasksOf = (result: DetectGeeTasksResult | null | undefined): GeeTaskSummary[] =>
  (Array.isArray(result?.tasks) ? result.tasks : [])

export function useTaskPanelLoads(sources: TaskPanelSources) {
  const initialLoading = ref(false)
  const refreshing = ref(false)
  const pollRunning = ref(false)
  const queryErrorKey = ref('')
  const noticeKey = ref('')
  const result = shallowRef<DetectGeeTasksResult | null>(null)

  let projectId = ''
  // Counts selections: a load of an earlier one touches nothing when it ends.
  let selection = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  let refreshRequested = false
  let userRefreshRunning = false
  let memory: StateMemory = new Map()

  function stopTimer(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function startTimer(delay: number): void {
    stopTimer()
    const id = projectId
    timer = setTimeout(() => {
      timer = null
      void load(id, 'poll')
    }, delay)
  }

  function schedule(from: DetectGeeTasksResult | null): void {
    stopTimer()
    const delay = nextPollDelay(from)
    if (projectId !== '' && delay !== null) startTimer(delay)
  }

  function noteOutcomes(tasks: readonly GeeTaskSummary[], mode: TaskLoadMode): void {
    const onlyRecord = mode === 'initial' || memory.size === 0
    const seen = detectOutcomes(memory, tasks)
    memory = seen.memory
    if (!onlyRecord) seen.outcomes.forEach(sources.alert)
  }

  async function readStored(id: string): Promise<GeeTaskSummary[]> {
    try {
      return storedTasksOf(await sources.listStored(id))
    } catch (error) {
      console.warn('[gee-task] reading stored tasks failed:', error)
      return []
    }
  }

  /** Whether the live tasks were all stored; a failed check counts as not stored. */
  async function liveTasksStored(id: string, live: DetectGeeTasksResult): Promise<boolean> {
    if (!live.persist) return true
    if (live.persist.ok === false) return false
    try {
      return storedTasksOf(await sources.listStored(id)).length >= storedTasksOf(live).length
    } catch (error) {
      console.warn('[gee-task] checking stored tasks failed:', error)
      return false
    }
  }

  function admit(mode: TaskLoadMode): boolean {
    if (mode === 'poll') {
      if (initialLoading.value || pollRunning.value || userRefreshRunning) return false
      pollRunning.value = true
    } else if (mode === 'user') {
      if (initialLoading.value || userRefreshRunning) return false
      if (pollRunning.value) {
        // The refresh follows the poll.
        refreshRequested = true
        refreshing.value = true
        return false
      }
      refreshRequested = false
      userRefreshRunning = true
      refreshing.value = true
      stopTimer()
    } else {
      if (initialLoading.value) return false
      initialLoading.value = true
    }
    return true
  }

  async function fallBack(id: string, mine: number, mode: TaskLoadMode): Promise<void> {
    const stored = await sources.listStored(id).catch(() => null)
    if (mine !== selection) return
    const tasks = storedTasksOf(stored)
    if (stored && tasks.length > 0) {
      noteOutcomes(tasks, mode)
      result.value = stored
      queryErrorKey.value = ''
      noticeKey.value = TASK_PANEL_TEXTS.cachedFallback
      if (mode !== 'poll') stopTimer()
      else if (!refreshRequested && stored.activeCount !== 0) startTimer(FALLBACK_POLL_MS)
      return
    }
    if (mode === 'initial') result.value = null
    if (mode === 'poll') {
      if (!refreshRequested && storedTasksOf(result.value).some(isActiveTask)) startTimer(FALLBACK_POLL_MS)
      else stopTimer()
      return
    }
    stopTimer()
    // Tasks of an earlier load stay listed with the failure above them rather than vanish.
    if (storedTasksOf(result.value).length > 0) {
      noticeKey.value = TASK_PANEL_TEXTS.queryFailed
    } else {
      queryErrorKey.value = TASK_PANEL_TEXTS.queryFailed
      noticeKey.value = ''
    }
  }

  function finish(id: string, mine: number, mode: TaskLoadMode): void {
    if (mine !== selection) return
    if (mode === 'initial') {
      initialLoading.value = false
      return
    }
    if (mode === 'poll') pollRunning.value = false
    else {
      userRefreshRunning = false
      refreshing.value = false
    }
    if (refreshRequested && id === projectId) {
      refreshRequested = false
      void load(id, 'user')
    } else if (mode === 'user' && id === projectId) {
      schedule(result.value)
    }
  }

  async function load(id: string, mode: TaskLoadMode): Promise<void> {
    if (!admit(mode)) return
    const mine = selection
    const current = () => mine === selection
    queryErrorKey.value = ''
    try {
      const live = await sources.detect(id)
      if (!current()) return
      const merged = mergeStoredTasks(live, await readStored(id))
      if (!current()) return
      noteOutcomes(storedTasksOf(merged), mode)
      result.value = merged
      if (mode === 'poll') {
        noticeKey.value = live.persist?.ok === false ? TASK_PANEL_TEXTS.persistFailed : ''
      } else {
        const stored = await liveTasksStored(id, live)
        if (!current()) return
        noticeKey.value = stored ? '' : TASK_PANEL_TEXTS.persistFailed
      }
      if (mode === 'initial' || (mode === 'poll' && !refreshRequested)) schedule(result.value)
    } catch (error) {
      if (!current()) return
      console.warn('[gee-task] task query failed:', error)
      await fallBack(id, mine, mode)
    } finally {
      finish(id, mine, mode)
    }
  }

  /** A new selection (or none): everything of the last one is forgotten. */
  function selectProject(id: string): void {
    selection += 1
    projectId = id
    stopTimer()
    refreshRequested = false
    userRefreshRunning = false
    memory = new Map()
    result.value = null
    queryErrorKey.value = ''
    noticeKey.value = ''
    refreshing.value = false
    pollRunning.value = false
    initialLoading.value = false
    if (id !== '') void load(id, 'initial')
  }

  /** The refresh button: while a poll or a refresh runs, one more refresh follows it. */
  function refresh(): void {
    if (projectId === '' || initialLoading.value) return
    if (pollRunning.value || userRefreshRunning) {
      refreshRequested = true
      refreshing.value = true
      return
    }
    void load(projectId, 'user')
  }

  function dispose(): void {
    selection += 1
    stopTimer()
    refreshRequested = false
  }

  return { initialLoading, refreshing, pollRunning, queryErrorKey, noticeKey, result, selectProject, refresh, dispose }
}
