// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  fieldProblem,
  formOfTemplate,
  isPickable,
  isTemplateFormValid,
  keepWithin,
  templatePayload,
  withPicked,
} from '../../../src/conda/template-form'
import { gdal } from '../support/core-records'

describe('typing limits', () => {
  it.each([
    ['a short text stays', 'abc', 10, 'abc'],
    ['a pasted 60 characters keep 50', 'x'.repeat(60), 50, 'x'.repeat(50)],
    ['exactly the limit stays', 'y'.repeat(10), 10, 'y'.repeat(10)],
    ['an emoji counts two units', '🌍🌍🌍🌍🌍🌍', 10, '🌍🌍🌍🌍🌍'],
  ])('%s', (_case, typed, limit, kept) => {
    expect(keepWithin(typed, limit)).toBe(kept)
  })
})

describe('field errors', () => {
  it.each([
    ['empty', '', 'required'],
    ['only spaces', '   ', 'required'],
    ['within the limit after trimming', '  abcdefghij  ', null],
    ['one over the limit', 'abcdefghijk', 'tooLong'],
    ['an imported name of 20 characters', 'n'.repeat(20), 'tooLong'],
  ])('%s', (_case, value, problem) => {
    expect(fieldProblem(value, 10)).toBe(problem)
  })
})

describe('the whole form', () => {
  const good = { name: 'stack', description: 'for maps', pythonVersion: '3.11', selected: [gdal] }
  it.each([
    ['complete', good, true],
    ['without packages', { ...good, selected: [] }, false],
    ['without a name', { ...good, name: ' ' }, false],
    ['with a long name', { ...good, name: 'n'.repeat(11) }, false],
    ['with a long description', { ...good, description: 'd'.repeat(51) }, false],
  ])('%s', (_case, form, valid) => {
    expect(isTemplateFormValid(form)).toBe(valid)
  })

  it('sends trimmed texts and the names in selection order, with the package details', () => {
    const proj = { ...gdal, name: 'proj', categoryId: 'mapping', sizeMb: 5, sizeBytes: 5242880, license: 'MIT' }
    expect(templatePayload({ name: ' a ', description: ' b ', pythonVersion: '3.12', selected: [proj, gdal] })).toEqual({
      name: 'a', description: 'b', pythonVersion: '3.12', packageNames: ['proj', 'gdal'],
      packages: [
        { name: 'proj', categoryId: 'mapping', sizeMb: 5, sizeBytes: 5242880, license: 'MIT' },
        { name: 'gdal', categoryId: 'vectorGis', sizeMb: 120, sizeBytes: 125829120, license: 'X/MIT' },
      ],
    })
  })
})

describe('an edited template', () => {
  it.each([
    ['an offered version', '3.10', '3.10'],
    ['an offered version with spaces', ' 3.12 ', '3.12'],
    ['a version not offered', '3.9', '3.11'],
    ['no version', null, '3.11'],
  ])('version: %s', (_case, pythonVersion, opened) => {
    expect(formOfTemplate({ pythonVersion }).pythonVersion).toBe(opened)
  })

  it('shows a stored name beyond the limit unchanged, and copies the packages', () => {
    const packages = [gdal]
    const form = formOfTemplate({ name: 'n'.repeat(20), description: undefined, packages })
    expect(form.name).toBe('n'.repeat(20))
    expect(form.description).toBe('')
    expect(form.selected).toEqual(packages)
    expect(form.selected).not.toBe(packages)
  })
})

describe('picking', () => {
  it.each([
    ['a new name is appended trimmed', [], { ...gdal, name: ' gdal ' }, ['gdal']],
    ['a chosen name is not added again', [gdal], gdal, ['gdal']],
    ['a name that differs in case is another package', [gdal], { ...gdal, name: 'GDAL' }, ['gdal', 'GDAL']],
  ])('%s', (_case, selected, picked, names) => {
    expect(withPicked(selected, picked).map((pkg) => pkg.name)).toEqual(names)
  })
})

describe('what can be picked', () => {
  it.each([
    ['a catalogue package', gdal, true],
    ['a name with spaces around', { ...gdal, name: ' gdal ' }, true],
    ['a result the core marked unknown', { ...gdal, confirmed: false }, false],
    ['an unsafe name', { ...gdal, name: 'gd/al' }, false],
    ['a blank name', { ...gdal, name: '  ' }, false],
  ])('%s', (_case, result, pickable) => {
    expect(isPickable(result)).toBe(pickable)
  })
})
