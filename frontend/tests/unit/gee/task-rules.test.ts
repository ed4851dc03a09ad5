// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { DetectGeeTasksResult, GeeTaskSummary } from '../../../src/api'
import {
  detectOutcomes,
  eecuText,
  elapsedText,
  failureReason,
  mergeStoredTasks,
  nextPollDelay,
  progressPercent,
  shortName,
  stateLabel,
} from '../../../src/gee/task-rules'

const task = (over: Partial<GeeTaskSummary>): GeeTaskSummary => ({
  name: 'projects/p/operations/OP',
  operationId: 'OP',
  description: 'export',
  taskType: 'EXPORT_IMAGE',
  state: 'RUNNING',
  stateRaw: 'RUNNING',
  progress: 0.5,
  createTime: null,
  updateTime: null,
  startTime: null,
  endTime: null,
  batchEecuUsageSeconds: null,
  destinationUris: [],
  done: false,
  errorCode: null,
  errorMessage: null,
  ...over,
})

const result = (tasks: GeeTaskSummary[], over: Partial<DetectGeeTasksResult> = {}): DetectGeeTasksResult => ({
  projectId: 'p',
  account: 'me@example.org',
  scope: 'all',
  tasks,
  activeCount: tasks.length,
  recommendedPollIntervalMs: 5000,
  persist: { ok: true, upserted: tasks.length, archived: 0, message: null },
  ...over,
})

describe('what a card shows', () => {
  const labels = { RUNNING: 'Running', SUCCEEDED: 'Succeeded' }

  it.each([
    ['the translated state', { state: 'running' as never }, 'Running'],
    ['the raw text for an untranslated state', { state: 'UNKNOWN' as const, stateRaw: 'Paused ' }, 'Paused'],
    ['the state key without raw text', { state: 'UNKNOWN' as const, stateRaw: '' }, 'UNKNOWN'],
  ])('labels %s', (_case, over, label) => {
    expect(stateLabel(task(over), labels)).toBe(label)
  })

  it.each([
    ['a short description', { description: 'export' }, 'export'],
    ['eleven characters', { description: 'abcdefghijk' }, 'abcdefghij…'],
    ['the operation id without a description', { description: null, operationId: 'OP-1' }, 'OP-1'],
    ['a dash without either', { description: '  ', operationId: '' }, '—'],
  ])('names %s', (_case, over, name) => {
    expect(shortName(task(over))).toBe(name)
  })

  it.each([
    [0.456, 46], [1.5, 100], [-0.2, 0], [Number.NaN, 0], ['0.5', 0],
  ])('shows progress %j as %i %', (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent)
  })

  const start = '2026-01-01T10:00:00Z'
  const at = (seconds: number) => new Date(Date.parse(start) + seconds * 1000).toISOString()
  const now = Date.parse(start) + 3725_000
  it.each([
    ['an active task to now', { startTime: start }, '1h 02m'],
    ['from the creation without a start', { createTime: start }, '1h 02m'],
    ['a finished task to its end', { state: 'SUCCEEDED' as const, startTime: start, endTime: at(65) }, '1m 05s'],
    ['to its last update without an end', { state: 'FAILED' as const, startTime: start, updateTime: at(9.9) }, '9s'],
    ['to now when the end is unreadable', { state: 'SUCCEEDED' as const, startTime: start, endTime: 'soon' }, '1h 02m'],
    ['a dash without a start', { startTime: 'never' }, '—'],
    ['a dash for a negative span', { state: 'SUCCEEDED' as const, startTime: at(10), endTime: start }, '—'],
  ])('elapsed: %s', (_case, over, text) => {
    expect(elapsedText(task(over), now)).toBe(text)
  })

  it.each([
    [12.5, '12.50 EECU·s'], [100.25, '100 EECU·s'], [7, '7 EECU·s'], [0, '0 EECU·s'],
    [-1, 'N/A'], [Number.POSITIVE_INFINITY, 'N/A'], [null, 'N/A'],
  ])('EECU %j shows %j', (usage, text) => {
    expect(eecuText(usage, 'N/A')).toBe(text)
  })

  it.each([
    ['message and code', { errorMessage: ' Quota ', errorCode: 8 }, 'Quota (8)'],
    ['the message alone', { errorMessage: 'Quota', errorCode: null }, 'Quota'],
    ['the code alone', { errorMessage: '', errorCode: 0 }, '0'],
    ['neither', {}, 'N/A'],
  ])('failure reason with %s', (_case, over, text) => {
    expect(failureReason(task(over), 'N/A')).toBe(text)
  })
})

describe('merging with the stored tasks', () => {
  it('keeps the live result as it is without stored tasks', () => {
    const live = result([task({ operationId: 'B' }), task({ operationId: 'A' })])
    expect(mergeStoredTasks(live, [])).toBe(live)
  })

  it('lets live tasks replace stored ones, sorts newest first with unreadable times last, and recounts the active ones', () => {
    const live = result([task({ operationId: 'A', state: 'SUCCEEDED', createTime: '2026-01-02T00:00:00Z' }), task({ operationId: 'C', createTime: '2026-01-03T00:00:00Z' })], {
      activeCount: 1,
      recommendedPollIntervalMs: 5000,
    })
    const stored = [
      task({ operationId: 'A', state: 'RUNNING', createTime: '2026-01-02T00:00:00Z' }),
      task({ operationId: 'X', state: 'FAILED', createTime: null }),
      task({ operationId: 'Y', state: 'CANCELLED', createTime: '2025-12-31T00:00:00Z' }),
      task({ operationId: 'Z', state: 'SUCCEEDED', createTime: 'bad' }),
    ]
    const merged = mergeStoredTasks(live, stored)
    expect(merged.tasks.map((entry) => [entry.operationId, entry.state])).toEqual([
      ['C', 'RUNNING'], ['A', 'SUCCEEDED'], ['Y', 'CANCELLED'], ['X', 'FAILED'], ['Z', 'SUCCEEDED'],
    ])
    expect(merged.activeCount).toBe(1)
    expect(merged.recommendedPollIntervalMs).toBe(5000)
  })
})

describe('polling', () => {
  it.each([
    ['the recommended interval while tasks are active', { recommendedPollIntervalMs: 5000, activeCount: 2 }, 5000],
    ['none when the core recommends none', { recommendedPollIntervalMs: 0, activeCount: 2 }, null],
    ['none without active tasks', { recommendedPollIntervalMs: 5000, activeCount: 0 }, null],
    ['the interval when the count is missing', { recommendedPollIntervalMs: 5000, activeCount: undefined as never }, 5000],
  ])('%s', (_case, answer, delay) => {
    expect(nextPollDelay(answer)).toBe(delay)
  })

  it('schedules nothing without a result', () => {
    expect(nextPollDelay(null)).toBeNull()
  })
})

describe('the transition rule', () => {
  const states = (entries: [string, string][]) => entries.map(([operationId, state]) => task({ operationId, state: state as GeeTaskSummary['state'] }))

  it.each([
    ['running to succeeded sounds success', 'RUNNING', 'SUCCEEDED', ['success']],
    ['pending to failed sounds failure', 'PENDING', 'FAILED', ['failed']],
    ['cancelling to succeeded sounds success', 'CANCELLING', 'SUCCEEDED', ['success']],
    ['running to cancelled is silent', 'RUNNING', 'CANCELLED', []],
    ['running to unknown is silent', 'RUNNING', 'UNKNOWN', []],
    ['between active states is silent', 'PENDING', 'RUNNING', []],
    ['an unchanged finished task is silent', 'SUCCEEDED', 'SUCCEEDED', []],
    ['failed to succeeded is silent', 'FAILED', 'SUCCEEDED', []],
  ])('%s', (_case, before, after, kinds) => {
    const first = detectOutcomes(new Map(), states([['T', before]]))
    const second = detectOutcomes(first.memory, states([['T', after]]))
    expect(second.outcomes.map((outcome) => outcome.kind)).toEqual(kinds)
  })

  it('records a first load without alerts, alerts once, and forgets tasks no longer listed', () => {
    const first = detectOutcomes(new Map(), states([['T', 'RUNNING'], ['U', 'SUCCEEDED']]))
    expect(first.outcomes).toEqual([])
    const second = detectOutcomes(first.memory, states([['T', 'SUCCEEDED']]))
    expect(second.outcomes.map((outcome) => outcome.task.operationId)).toEqual(['T'])
    expect([...second.memory.keys()]).toEqual(['T'])
    expect(detectOutcomes(second.memory, states([['T', 'SUCCEEDED']])).outcomes).toEqual([])
  })
})
