// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { catalogueFor } from '../../../src/i18n/text-tables'
import { toTemplateListItem } from '../../../src/conda/template-list'
import { gdal, template } from '../support/core-records'

const en = catalogueFor('en-US')

describe('a listed template', () => {
  it('keeps every field the core sent', () => {
    expect(toTemplateListItem(template, en)).toEqual({
      id: 'geospatial', name: 'Geospatial', description: 'GIS basics', names: { 'en-US': 'Geospatial' },
      descriptions: null, pythonVersion: '3.11', isCustom: false, isPreset: true, packages: [gdal],
      packageCount: 1, totalSizeMb: 120, totalSizeBytes: 125829120,
    })
  })

  it.each([
    ['a custom name', { id: 'custom-a-1', name: 'mine', isCustom: true }, 'mine'],
    ['no name: the text table entry of the id', { id: 'none', name: '' }, en.addConda.templates.none],
    ['no name and no text entry: the id', { id: 'custom-b-2', name: null, isCustom: true }, 'custom-b-2'],
    ['nothing at all', {}, ''],
  ])('name: %s', (_case, record, name) => {
    expect(toTemplateListItem(record, en).name).toBe(name)
  })

  it.each([
    ['its own version', { id: 'custom-a-1', pythonVersion: '3.12', isCustom: true }, '3.12'],
    ['a preset without one takes the catalogue version', { id: 'remoteSensing', pythonVersion: null }, '3.11'],
    ['a custom template without one has none', { id: 'custom-a-1', isCustom: true }, null],
    ['an unknown preset id without one has none', { id: 'elsewhere' }, null],
  ])('version: %s', (_case, record, version) => {
    expect(toTemplateListItem(record, en).pythonVersion).toBe(version)
  })

  it.each([
    ['whole megabytes', 200, 209715200],
    ['half a megabyte rounds to whole bytes', 307.5, 322437120],
    ['a fraction of a byte rounds', 0.0000001, 0],
    ['missing', undefined, 0],
    ['not a number', Number.NaN, 0],
  ])('size: %s', (_case, totalSizeMb, bytes) => {
    expect(toTemplateListItem({ id: 'x', totalSizeMb }, en).totalSizeBytes).toBe(bytes)
  })

  it('fills missing lists, maps and flags with empty values', () => {
    const item = toTemplateListItem({ id: 'custom-c-3', packages: 'gdal' as never, names: ['x'] as never }, en)
    expect(item).toMatchObject({ description: '', names: null, descriptions: null, isCustom: false, isPreset: false, packages: [], packageCount: 0 })
  })
})
