// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { displayPathText, formatByteSize, formatDateText } from '../../../src/i18n/formatters'

describe('formatByteSize', () => {
  it.each([
    [0, '—'],
    [-5, '—'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
    ['12' as unknown as number, '—'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [150 * 1024, '150 KB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [3 * 1024 ** 5, '3072 TB'],
  ])('%s', (bytes, expected) => {
    expect(formatByteSize(bytes)).toBe(expected)
  })
})

describe('formatDateText', () => {
  const iso = '2026-03-04T05:06:07Z'
  const local = new Date(iso)
  const pad = (n: number) => String(n).padStart(2, '0')
  it.each([
    ['', {}, '—'],
    [null, {}, '—'],
    ['not a date', {}, 'not a date'],
    [iso, { locale: 'en-US' }, `${pad(local.getMonth() + 1)}/${pad(local.getDate())}/${local.getFullYear()}`],
    [iso, { locale: 'zh-CN' }, `${local.getFullYear()}/${pad(local.getMonth() + 1)}/${pad(local.getDate())}`],
    [iso, { locale: 'fr-FR', withTime: true }, `${pad(local.getDate())}/${pad(local.getMonth() + 1)}/${local.getFullYear()} ${pad(local.getHours())}:${pad(local.getMinutes())}:${pad(local.getSeconds())}`],
  ])('%j %j', (value, options, expected) => {
    expect(formatDateText(value, options)).toBe(expected)
  })
})

describe('displayPathText', () => {
  it.each([
    [null, ''],
    ['', ''],
    ['\\\\?\\UNC\\server\\share\\env', '\\\\server\\share\\env'],
    ['\\\\?\\C:\\Users\\lab', 'C:\\Users\\lab'],
    ['/Volumes/Data/env', '/Volumes/Data/env'],
    ['\\\\server\\share', '\\\\server\\share'],
  ])('%j', (path, expected) => {
    expect(displayPathText(path)).toBe(expected)
  })
})
