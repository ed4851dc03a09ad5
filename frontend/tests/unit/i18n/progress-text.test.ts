// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { enUS } from '../../../src/i18n/catalogue/en-US'
import { zhCN } from '../../../src/i18n/catalogue/zh-CN'
import { parseProgressMessage, translateProgress } from '../../../src/i18n/progress-text'

const table = enUS.cliProgress

describe('parseProgressMessage', () => {
  it.each([
    ['', { key: 'working', args: [] }],
    [null, { key: 'working', args: [] }],
    ['  waitLock  ', { key: 'waitLock', args: [] }],
    ['editingPackages|geo_data|3|1', { key: 'editingPackages', args: ['geo_data', '3', '1'] }],
    ['|', { key: 'working', args: [''] }],
    ['deleteRetry||5', { key: 'deleteRetry', args: ['', '5'] }],
    ['deleteRetry| 2 |5', { key: 'deleteRetry', args: [' 2 ', '5'] }],
    ['done', { key: 'done', args: [] }],
    ['Collecting numpy', { key: 'working', args: [] }],
    ['任务已启动', { key: 'working', args: [] }],
    ['进入阶段 2/3…', { key: 'working', args: [] }],
    ['step2', { key: 'step2', args: [] }],
    ['Waiting', { key: 'working', args: [] }],
    ['wait_lock', { key: 'working', args: [] }],
  ])('%j', (message, parsed) => {
    expect(parseProgressMessage(message)).toEqual(parsed)
  })
})

describe('translateProgress', () => {
  it.each([
    ['editingPackages|geo_data|3|1', table, 'Editing geo_data: installing 3, removing 1…'],
    ['deleteRetry|2|5', table, 'Retrying leftovers 2/5…'],
    ['waitLock', table, 'Waiting for sandbox write lock…'],
    ['verifyDelete', table, 'Verifying deletion…'],
    ['Collecting numpy', table, 'Working…'],
    ['done', table, 'Working…'],
    ['editingPackages|geo_data', table, 'Editing geo_data: installing , removing …'],
    ['constructor', table, 'Working…'],
    ['  deleteDone ', zhCN.cliProgress, '删除完成'],
    ['enablingApis|4', { enablingApis: '{0} of {x} {1}' }, '4 of {x} '],
    ['missingKey', { other: 'x' }, 'fallback text'],
    ['missingKey', { working: '' }, 'fallback text'],
    ['waitLock', null, 'fallback text'],
  ])('%s', (message, progressTable, expected) => {
    expect(translateProgress(message, progressTable, 'fallback text')).toBe(expected)
  })

  it('falls back to the working text of the same language, never another', () => {
    const withoutKey: Record<string, string> = { ...zhCN.cliProgress }
    delete withoutKey.waitLock
    expect(translateProgress('waitLock', withoutKey, 'fallback text')).toBe('处理中…')
  })
})
