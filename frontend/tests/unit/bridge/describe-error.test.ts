// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { describeError, failureDetails } from '../../../src/bridge/describe-error'

const circular: Record<string, unknown> = {}
circular.self = circular

const withStack = new TypeError('bad value')
withStack.stack = 'TypeError: bad value\n    at f (app.js:1:2)'
const withoutStack = new RangeError('out of range')
withoutStack.stack = undefined

describe('describeError', () => {
  it.each([
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
    ['a text', 'plain refusal', 'plain refusal'],
    ['the core record', { success: false, code: 'TASK_NOT_FOUND', message: '任务不存在: t1' }, '[TASK_NOT_FOUND] 任务不存在: t1'],
    ['a code without message', { code: 'X_ERR', detail: 1 }, '[X_ERR] {"code":"X_ERR","detail":1}'],
    ['a message without code', { message: 'just this' }, 'just this'],
    ['an empty code', { code: '', message: 'only message' }, 'only message'],
    ['a numeric code', { code: 7, message: 'seven' }, '[7] seven'],
    ['another object', { a: [1, 2] }, '{"a":[1,2]}'],
    ['an object that is no JSON', circular, '[object Object]'],
    ['a number', 42, '42'],
    ['a script error without stack', withoutStack, 'RangeError: out of range'],
    ['a script error with stack', withStack, 'TypeError: bad value\nTypeError: bad value\n    at f (app.js:1:2)'],
  ])('%s', (_case, value, expected) => {
    expect(describeError(value)).toBe(expected)
  })
})

describe('failureDetails', () => {
  const curl = 'curl: (28) Operation too slow. Less than 1024 bytes/sec transferred the last 60 seconds'
  it.each([
    ['the core record\'s words', { code: 'IO_EXCEPTION', message: '下载失败' }, '下载失败'],
    ['a retried tool\'s output once', { message: `下载失败\n${curl}\n${curl}\n  ${curl}\n${curl}` }, `下载失败\n${curl}`],
    ['no blank lines', { message: 'a\n\n  \nb\n' }, 'a\nb'],
    ['nothing for nothing', { message: '' }, ''],
  ])('%s', (_case, value, expected) => {
    expect(failureDetails(value)).toBe(expected)
  })
})
