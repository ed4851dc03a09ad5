import { describe, expect, it } from 'vitest'
import { WELCOME_TABLE } from '../../../src/i18n/text-tables'
import { progressPercent, reportOfAnswer, reportOfEvent, rotatingLine, stageIndexOf } from '../../../src/welcome/bootstrap'

const stages = WELCOME_TABLE['en-US'].environment.description
const titleOf = (report: { progress: number; exists: boolean }) => stages[stageIndexOf(report, stages.length)].title

describe('the bootstrap’s percent', () => {
  it.each([
    [0.456, 46],
    [1.2, 100],
    [-0.1, 0],
    [0, 0],
    [1, 100],
    [Number.NaN, 0],
  ])('%d shows %d', (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent)
  })
})

describe('progress reports', () => {
  it.each([
    ['a report with the toolchain found, at any progress', { progress: 0.1, isEnvExists: true }, { progress: 0.1, exists: true }, 'All set'],
    ['a report of complete work', { progress: 1, isEnvExists: false }, { progress: 1, exists: false }, 'All set'],
    ['a report on the way', { progress: 0.55, isEnvExists: false }, { progress: 0.55, exists: false }, 'Preparing a clean, isolated research workspace'],
    ['a report without progress or flag', { message: '正在下载 Micromamba…' }, { progress: 0, exists: false }, 'Preparing a clean, isolated research workspace'],
    ['a report with a non-numeric progress', { progress: '0.5', isEnvExists: 'yes' }, { progress: 0, exists: false }, 'Preparing a clean, isolated research workspace'],
    ['a report with NaN progress', { progress: Number.NaN }, { progress: 0, exists: false }, 'Preparing a clean, isolated research workspace'],
    ['no payload', null, { progress: 0, exists: false }, 'Preparing a clean, isolated research workspace'],
  ])('%s', (_case, payload, report, title) => {
    expect(reportOfEvent(payload)).toEqual(report)
    expect(titleOf(report)).toBe(title)
  })

  it.each([
    ['an answer without progress fills the bar', { isEnvExists: true }, { progress: 1, exists: true }, 100],
    ['a zero progress counts as done', { progress: 0, isEnvExists: true }, { progress: 1, exists: true }, 100],
    ['a NaN progress counts as done', { progress: Number.NaN }, { progress: 1, exists: true }, 100],
    ['a missing flag counts as found', { progress: 0.9 }, { progress: 0.9, exists: true }, 90],
    ['a false flag is kept', { progress: 1, isEnvExists: false }, { progress: 1, exists: false }, 100],
    ['an empty answer', null, { progress: 1, exists: true }, 100],
  ])('%s', (_case, answer, report, percent) => {
    expect(reportOfAnswer(answer)).toEqual(report)
    expect(progressPercent(reportOfAnswer(answer).progress)).toBe(percent)
  })

  it('stays on the first stage when the table has no stages', () => {
    expect(stageIndexOf({ progress: 1, exists: true }, 0)).toBe(0)
  })
})

describe('the rotating line', () => {
  const lines = stages[0].description
  it.each([
    [0, 'Downloading required dependencies'],
    [5, 'Verifying environment configuration'],
    [6, 'Downloading required dependencies'],
  ])('line index %d shows %s', (index, line) => {
    expect(rotatingLine(lines, index)).toBe(line)
  })

  it('is empty for the finished stage, which has no lines', () => {
    expect(rotatingLine(stages[1].description, 3)).toBe('')
    expect(rotatingLine(undefined, 0)).toBe('')
  })
})
