// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { LANGUAGE_CODES } from '../../../src/i18n/languages'
import { fillPlaceholders, MAIN_CATALOGUE, textAt, textKeyPaths, WELCOME_TABLE } from '../../../src/i18n/text-tables'

describe('every language holds exactly the keys of the reference language', () => {
  it.each([
    ['main catalogue', MAIN_CATALOGUE, 'zh-CN'],
    ['welcome table', WELCOME_TABLE, 'en-US'],
  ] as const)('%s', (_name, tables, reference) => {
    const expected = textKeyPaths(tables[reference])
    expect(expected.length).toBeGreaterThan(0)
    for (const code of LANGUAGE_CODES) {
      expect(textKeyPaths(tables[code]), code).toEqual(expected)
      for (const path of expected) expect(textAt(tables[code], path), `${code} ${path}`).not.toBe('')
    }
  })

  it('keeps the placeholders of each progress text in every language', () => {
    const placeholders = (text: string) => (text.match(/\{\d+\}/g) ?? []).sort()
    const reference = MAIN_CATALOGUE['zh-CN'].cliProgress
    for (const code of LANGUAGE_CODES) {
      for (const [key, text] of Object.entries(MAIN_CATALOGUE[code].cliProgress)) {
        expect(placeholders(text), `${code} ${key}`).toEqual(placeholders(reference[key as keyof typeof reference]))
      }
    }
  })
})

describe('textAt', () => {
  const record = { a: { b: 'leaf', list: [{ title: 'first' }, 'second'] }, 'top-key': 'x' }
  it.each([
    ['a.b', 'leaf'],
    ['a.list[0].title', 'first'],
    ['a.list[1]', 'second'],
    ['top-key', 'x'],
    ['a.list[2].title', undefined],
    ['a.b.c', undefined],
    ['a.missing', undefined],
    ['a', undefined],
    ['a[0]', undefined],
    ['a.list.title', undefined],
  ])('%s', (path, expected) => {
    expect(textAt(record, path)).toBe(expected)
  })

  it('lists key paths with indices in brackets', () => {
    expect(textKeyPaths(record)).toEqual(['a.b', 'a.list[0].title', 'a.list[1]', 'top-key'])
  })
})

describe('fillPlaceholders', () => {
  it.each([
    ['Update {version} available', { version: '1.2.0' }, 'Update 1.2.0 available'],
    ['{count} and {count}', { count: 3 }, '3 and {count}'],
    ['{taskName} then {taskName}', { taskName: 'export' }, 'export then export'],
    ['Version {version} (Build {build})', { version: '1.0' }, 'Version 1.0 (Build {build})'],
    ['{n}', { n: 1234567 }, '1234567'],
    ['{name}', { name: '$& $1' }, '$& $1'],
  ])('%s', (template, values, expected) => {
    expect(fillPlaceholders(template, values)).toBe(expected)
  })
})
