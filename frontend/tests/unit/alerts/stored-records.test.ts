import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  readSystemNotificationSettings,
  readTaskSoundSettings,
  SYSTEM_NOTIFICATION_KEY,
  TASK_SOUND_KEY,
  writeSystemNotificationSettings,
  writeTaskSoundSettings,
} from '../../../src/alerts'

afterEach(() => {
  window.localStorage.clear()
  vi.restoreAllMocks()
})

const store = (key: string, raw: string) => window.localStorage.setItem(key, raw)
const stored = (key: string) => JSON.parse(window.localStorage.getItem(key) ?? 'null')

describe('the task-sound record read field by field', () => {
  it.each([
    ['nothing stored', null, { enabled: true, successId: 'spring', failedId: 'spring' }],
    ['invalid JSON', '{enabled:', { enabled: true, successId: 'spring', failedId: 'spring' }],
    ['a JSON value that is no record', '[false]', { enabled: true, successId: 'spring', failedId: 'spring' }],
    ['enabled exactly false', '{"enabled":false,"successId":"warp","failedId":"bamboo"}', { enabled: false, successId: 'warp', failedId: 'bamboo' }],
    ['enabled missing', '{"successId":"prism"}', { enabled: true, successId: 'prism', failedId: 'spring' }],
    ['enabled as a text', '{"enabled":"false"}', { enabled: true, successId: 'spring', failedId: 'spring' }],
    ['enabled as a number', '{"enabled":0}', { enabled: true, successId: 'spring', failedId: 'spring' }],
    ['ids naming no theme or not texts', '{"successId":"Spring","failedId":7}', { enabled: true, successId: 'spring', failedId: 'spring' }],
    ['resonance kept as chosen', '{"successId":"resonance","failedId":"resonance"}', { enabled: true, successId: 'resonance', failedId: 'resonance' }],
  ])('%s', (_case, raw, expected) => {
    if (raw !== null) store(TASK_SOUND_KEY, raw)
    expect(readTaskSoundSettings()).toEqual(expected)
  })

  it('falls back to the defaults when the storage cannot be read', () => {
    store(TASK_SOUND_KEY, '{"enabled":false,"successId":"warp"}')
    store(SYSTEM_NOTIFICATION_KEY, '{"enabled":true}')
    vi.spyOn(window.localStorage, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    expect(readTaskSoundSettings()).toEqual({ enabled: true, successId: 'spring', failedId: 'spring' })
    expect(readSystemNotificationSettings()).toEqual({ enabled: false })
  })
})

describe('writing the task-sound record', () => {
  it.each([
    ['a flag only', { enabled: false }, { enabled: false, successId: 'orbit', failedId: 'pulse' }],
    ['a flag that is not a boolean', { enabled: 'off' }, { enabled: true, successId: 'orbit', failedId: 'pulse' }],
    ['one id', { failedId: 'serene' }, { enabled: true, successId: 'orbit', failedId: 'serene' }],
    ['an id naming no theme', { successId: 'thunder' }, { enabled: true, successId: 'spring', failedId: 'pulse' }],
    ['an id that is not a text', { failedId: null }, { enabled: true, successId: 'orbit', failedId: 'spring' }],
  ])('merges %s into the stored record', (_case, change, expected) => {
    store(TASK_SOUND_KEY, '{"enabled":true,"successId":"orbit","failedId":"pulse"}')
    expect(writeTaskSoundSettings(change)).toEqual(expected)
    expect(stored(TASK_SOUND_KEY)).toEqual(expected)
  })

  it('still answers the merged record when the storage refuses the write', () => {
    store(TASK_SOUND_KEY, '{"failedId":"orbit"}')
    vi.spyOn(window.localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(writeTaskSoundSettings({ successId: 'glimmer' })).toEqual({ enabled: true, successId: 'glimmer', failedId: 'orbit' })
    expect(stored(TASK_SOUND_KEY)).toEqual({ failedId: 'orbit' })
    expect(writeSystemNotificationSettings({ enabled: true })).toEqual({ enabled: true })
  })
})

describe('the system-notification record', () => {
  it.each([
    ['nothing stored', null, false],
    ['invalid JSON', 'true}', false],
    ['enabled exactly true', '{"enabled":true}', true],
    ['enabled as a text', '{"enabled":"true"}', false],
    ['enabled as a number', '{"enabled":1}', false],
  ])('reads %s', (_case, raw, enabled) => {
    if (raw !== null) store(SYSTEM_NOTIFICATION_KEY, raw)
    expect(readSystemNotificationSettings()).toEqual({ enabled })
  })

  it('changes only on a flag', () => {
    expect(writeSystemNotificationSettings({ enabled: true })).toEqual({ enabled: true })
    expect(writeSystemNotificationSettings({ enabled: 'no' })).toEqual({ enabled: true })
    expect(writeSystemNotificationSettings({})).toEqual({ enabled: true })
    expect(writeSystemNotificationSettings({ enabled: false })).toEqual({ enabled: false })
    expect(stored(SYSTEM_NOTIFICATION_KEY)).toEqual({ enabled: false })
  })
})
