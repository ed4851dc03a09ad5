// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { DetectGeeTasksResult, GeeTaskSummary } from '../../../src/api'
import { useTaskPanelLoads } from '../../../src/gee/task-panel-loads'

const task = (operationId: string, state: GeeTaskSummary['state']): GeeTaskSummary => ({
  name: `projects/p/operations/${operationId}`, operationId, description: operationId, taskType: null, state, stateRaw: state,
  progress: 0, createTime: null, updateTime: null, startTime: null, endTime: null, batchEecuUsageSeconds: null,
  destinationUris: [], done: false, errorCode: null, errorMessage: null,
})
const result = (tasks: GeeTaskSummary[], over: Partial<DetectGeeTasksResult> = {}): DetectGeeTasksResult => {
  const activeCount = tasks.filter((one) => ['PENDING', 'RUNNING', 'CANCELLING'].includes(one.state)).length
  return {
    projectId: 'p', account: null, scope: 'all', tasks, activeCount, recommendedPollIntervalMs: activeCount > 0 ? 5000 : 0,
    persist: { ok: true, upserted: tasks.length, archived: 0, message: null }, ...over,
  }
}
type Answer = DetectGeeTasksResult | Error

/** Loads whose live and stored answers come from two lists, the last answer repeating. */
function scripted(live: Answer[], stored: Answer[] = [result([])]) {
  const next = (list: Answer[]) => {
    const answer = list.length > 1 ? list.shift()! : list[0]
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer)
  }
  const sources = { detect: vi.fn(() => next(live)), listStored: vi.fn(() => next(stored)), alert: vi.fn() }
  return { sources, loads: useTaskPanelLoads(sources) }
}

const keys = (tasks: GeeTaskSummary[] | undefined) => (tasks ?? []).map((one) => `${one.operationId}:${one.state}`)

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('the task panel loads', () => {
  it('keeps the list of a failing poll and tries again every 5 s while it shows active tasks', async () => {
    const failure = new Error('offline')
    const { sources, loads } = scripted([result([task('A', 'RUNNING')]), failure, failure, result([task('A', 'SUCCEEDED')])])
    loads.selectProject('p')
    await vi.advanceTimersByTimeAsync(0)
    for (const calls of [2, 3, 4]) {
      await vi.advanceTimersByTimeAsync(5000)
      expect(sources.detect).toHaveBeenCalledTimes(calls)
    }
    expect(keys(loads.result.value?.tasks)).toEqual(['A:SUCCEEDED'])
    expect(loads.queryErrorKey.value).toBe('')
    expect(sources.alert).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(sources.detect).toHaveBeenCalledTimes(4)
  })

  it.each([
    ['finished stored tasks end the polling', result([task('S', 'SUCCEEDED')], { scope: 'cache' }), 1],
    ['active stored tasks keep it going', result([task('S', 'RUNNING')], { scope: 'cache' }), 2],
  ])('a failing poll shows the stored list: %s', async (_case, stored, pollsAfter) => {
    const { sources, loads } = scripted([result([task('A', 'RUNNING')]), new Error('offline')], [result([]), result([task('A', 'RUNNING')]), stored])
    loads.selectProject('p')
    await vi.advanceTimersByTimeAsync(5000)
    expect(keys(loads.result.value?.tasks)).toEqual([`S:${stored.tasks[0].state}`])
    expect(loads.noticeKey.value).toBe('gee_tasks.cachedFallback')
    await vi.advanceTimersByTimeAsync(5000)
    expect(sources.detect).toHaveBeenCalledTimes(1 + pollsAfter)
  })

  it.each([
    ['a poll whose tasks were not stored', { ok: false, upserted: 0, archived: 0, message: 'disk full' }, 'gee_tasks.persistFailed'],
    ['a poll whose tasks were stored', { ok: true, upserted: 1, archived: 0, message: null }, ''],
  ])('notes %s', async (_case, persist, notice) => {
    const { loads } = scripted([result([task('A', 'RUNNING')], { persist: { ok: true, upserted: 1, archived: 0, message: null } }),
      result([task('A', 'RUNNING')], { persist })], [result([]), result([task('A', 'RUNNING')])])
    loads.selectProject('p')
    await vi.advanceTimersByTimeAsync(5000)
    expect(loads.noticeKey.value).toBe(notice)
  })

  it('runs one more refresh after a second press during a refresh, then schedules from its answer', async () => {
    const { sources, loads } = scripted([result([task('A', 'SUCCEEDED')])])
    loads.selectProject('p')
    await vi.advanceTimersByTimeAsync(0)
    loads.refresh()
    loads.refresh()
    expect(loads.refreshing.value).toBe(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(sources.detect).toHaveBeenCalledTimes(3)
    expect(loads.refreshing.value).toBe(false)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(sources.detect).toHaveBeenCalledTimes(3)
  })

  it('stops polling when disposed or when the project is cleared', async () => {
    for (const end of ['dispose', 'clear'] as const) {
      const { sources, loads } = scripted([result([task('A', 'RUNNING')])])
      loads.selectProject('p')
      await vi.advanceTimersByTimeAsync(0)
      if (end === 'dispose') loads.dispose()
      else loads.selectProject('')
      await vi.advanceTimersByTimeAsync(60_000)
      expect(sources.detect).toHaveBeenCalledTimes(1)
    }
  })
})
