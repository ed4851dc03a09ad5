import { describe, expect, it } from 'vitest'
import { createDownloadMeter, DEFAULT_UPDATE_PREFS, isUpdateCheckDue, mergeUpdatePrefs, type UpdateFrequency } from '../../../src/dashboard/update-check'
import type { UpdateProgress } from '../../../src/shell/shell'

const NOW = Date.parse('2025-06-15T12:00:00Z')
const daysAgo = (days: number) => new Date(NOW - days * 24 * 3600 * 1000).toISOString()

describe('the due rule', () => {
  it.each<[string, UpdateFrequency, string | null, boolean]>([
    ['never checked', 'weekly', null, true],
    ['weekly, 6 days ago', 'weekly', daysAgo(6), false],
    ['weekly, 7 days ago', 'weekly', daysAgo(7), true],
    ['daily, 23 hours ago', 'daily', daysAgo(23 / 24), false],
    ['daily, 1 day ago', 'daily', daysAgo(1), true],
    ['monthly, 29 days ago', 'monthly', daysAgo(29), false],
    ['monthly, 30 days ago', 'monthly', daysAgo(30), true],
    ['an unparsable time', 'weekly', 'last tuesday-ish', true],
  ])('%s', (_case, updateCheckFrequency, lastUpdateCheckAt, due) => {
    expect(isUpdateCheckDue({ updateCheckFrequency, lastUpdateCheckAt }, NOW)).toBe(due)
  })

  it('treats an unknown frequency as weekly', () => {
    const prefs = { updateCheckFrequency: 'hourly' as UpdateFrequency, lastUpdateCheckAt: daysAgo(6) }
    expect(isUpdateCheckDue(prefs, NOW)).toBe(false)
  })
})

describe('update preferences from a settings document', () => {
  it.each([
    ['the stored snake_case keys', { auto_check_update: false, update_check_frequency: 'monthly', last_update_check_at: '2025-01-01T00:00:00Z' },
      { autoCheckUpdate: false, updateCheckFrequency: 'monthly', lastUpdateCheckAt: '2025-01-01T00:00:00Z' }],
    ['the camelCase keys', { autoCheckUpdate: false, updateCheckFrequency: 'daily' }, { autoCheckUpdate: false, updateCheckFrequency: 'daily', lastUpdateCheckAt: null }],
    ['invalid values, keeping the current ones', { auto_check_update: 'no', update_check_frequency: 'hourly', last_update_check_at: '' }, DEFAULT_UPDATE_PREFS],
    ['nothing', null, DEFAULT_UPDATE_PREFS],
  ])('takes %s', (_case, source, expected) => {
    expect(mergeUpdatePrefs(DEFAULT_UPDATE_PREFS, source)).toEqual(expected)
  })
})

describe('the download meter', () => {
  const run = (events: UpdateProgress[]) => {
    const meter = createDownloadMeter()
    return events.map((event) => meter.apply(event))
  }
  it('reads 0 % without a total length until the download finishes', () => {
    expect(run([
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 500 } },
      { event: 'Progress', data: { chunkLength: 500 } },
      { event: 'Finished' },
    ])).toEqual([0, 0, 0, 100])
  })

  it('rounds with a total length and stops at 99 until finished', () => {
    expect(run([
      { event: 'Started', data: { contentLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 333 } },
      { event: 'Progress', data: { chunkLength: 667 } },
      { event: 'Finished' },
    ])).toEqual([0, 33, 99, 100])
  })
})
