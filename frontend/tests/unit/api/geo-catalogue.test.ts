import { describe, expect, it } from 'vitest'
import document from '../../../../config/geo_packages.json'
import {
  catalogPackages,
  catalogPresets,
  catalogTextsFor,
  filterSearchResults,
  findCatalogPackage,
  findPreset,
  isPresetId,
  isSafePackageName,
  pickLocalized,
  searchCatalog,
  toGeoPackageInfo,
} from '../../../src/api/geo-catalogue'
import { LANGUAGE_CODES } from '../../../src/i18n/languages'
import { catalogueFor } from '../../../src/i18n/text-tables'

const enTexts = catalogTextsFor('en-US', catalogueFor('en-US'))
const names = (list: { name: string }[]) => list.map((entry) => entry.name)

describe('the catalogue document', () => {
  it('holds 59 packages of 1,724 MB and three presets of the stated sizes', () => {
    expect(catalogPackages).toHaveLength(59)
    expect(catalogPackages.reduce((sum, entry) => sum + entry.sizeMb, 0)).toBe(1724)
    const presetSize = (id: string) => findPreset(id)!.packageNames.reduce((sum, name) => sum + findCatalogPackage(name)!.sizeMb, 0)
    expect(catalogPresets.map((preset) => [preset.id, preset.pythonVersion, presetSize(preset.id)])).toEqual([
      ['geospatial', '3.11', 200], ['climateScience', '3.11', 51], ['remoteSensing', '3.11', 307.5],
    ])
  })

  it('is frozen', () => {
    expect(Object.isFrozen(catalogPackages)).toBe(true)
    expect(Object.isFrozen(catalogPackages[0])).toBe(true)
    expect(Object.isFrozen(catalogPresets[0].packageNames)).toBe(true)
  })

  it.each(LANGUAGE_CODES)('shows in %s the category labels the core sends', (code) => {
    const labels = catalogueFor(code).conda_templates.packagesDetails.categories as Record<string, string>
    const stored = document.categories as Record<string, Record<string, string>>
    expect(Object.keys(labels)).toEqual(Object.keys(stored))
    for (const [id, byLanguage] of Object.entries(stored)) expect([id, labels[id]]).toEqual([id, byLanguage[code]])
  })
})

describe('package names', () => {
  it.each([
    ['scikit-learn', true], ['odc-stac', true], ['rio_cogeo', true], [' gdal ', true], ['a'.repeat(64), true],
    ['a'.repeat(65), false], ['-gdal', false], ['.gdal', false], ['geo pandas', false], ['geo..pandas', false],
    ['geo/pandas', false], ['', false], [null, false], [undefined, false],
  ])('%j is safe: %s', (name, safe) => {
    expect(isSafePackageName(name)).toBe(safe)
  })

  it.each([[' GDAL ', 'gdal'], ['PyTorch', 'pytorch'], ['', undefined], ['gdal2', undefined], [null, undefined]])(
    'finds %j as %j', (name, found) => {
      expect(findCatalogPackage(name)?.name).toBe(found)
    })
})

describe('pickLocalized', () => {
  const complete = { 'zh-CN': '中', 'en-US': 'en', 'zh-HK': '港', 'es-ES': 'es', 'fr-FR': 'fr' }
  it.each([
    [complete, 'fr-FR', 'fr'],
    [complete, ' es-ES ', 'es'],
    [complete, 'de-DE', '中'],
    [complete, null, '中'],
    [{ ...complete, 'zh-CN': ' ' }, 'de-DE', 'en'],
    [{ 'fr-FR': '  fr  ' }, 'en-US', 'fr'],
    [{}, 'en-US', ''],
    ['text', 'en-US', ''],
    [null, 'en-US', ''],
  ])('%j in %j gives %j', (map, code, text) => {
    expect(pickLocalized(map, code)).toBe(text)
  })
})

describe('package info records', () => {
  it.each([
    ['h3', 1.5, 1_572_864, 'conda'],
    ['pytorch', 800, 838_860_800, 'pypi'],
    ['forge3d', 15, 15_728_640, 'pypi'],
    ['gdal', 120, 125_829_120, 'conda'],
  ])('%s has %d MB, %d bytes, source %s', (name, sizeMb, sizeBytes, source) => {
    const info = toGeoPackageInfo(findCatalogPackage(name)!, enTexts)
    expect(info).toMatchObject({ name, sizeMb, sizeBytes, source, recommended: true, confirmed: true })
  })

  it('only pytorch and forge3d install from the package index', () => {
    expect(catalogPackages.filter((entry) => entry.source === 'pypi').map((entry) => entry.name).sort()).toEqual(['forge3d', 'pytorch'])
  })

  it('labels the category and describes in the language, falling back to the unavailable text', () => {
    const gdal = findCatalogPackage('gdal')!
    expect(toGeoPackageInfo(gdal, enTexts)).toMatchObject({ category: 'Vector & GIS basics', license: 'X/MIT' })
    expect(toGeoPackageInfo(gdal, catalogTextsFor('fr-FR', catalogueFor('fr-FR'))).description).toBe(gdal.description['fr-FR'])
    const bare = { ...gdal, categoryId: 'unknownId', description: {}, license: '' }
    expect(toGeoPackageInfo(bare, enTexts)).toMatchObject({ category: 'unknownId', description: 'No description yet', license: '—' })
  })
})

describe('searchCatalog', () => {
  it.each([
    ['geo', [], ['geopandas', 'geoviews', 'geoplot', 'rio-cogeo', 'samgeo']],
    [' GEO ', ['geoviews'], ['geopandas', 'geoplot', 'rio-cogeo', 'samgeo']],
    ['gda', ['GDAL'], []],
    ['gda', [' gdal '], []],
    ['geo pandas', [], []],
    ['', [], []],
  ])('%j excluding %j lists %j', (query, exclude, expected) => {
    expect(names(searchCatalog(query, { texts: enTexts, exclude }))).toEqual(expected)
  })

  it('lists the 15 packages containing py in document order', () => {
    const found = names(searchCatalog('py', { texts: enTexts }))
    expect(found).toHaveLength(15)
    expect([found[0], found.at(-1)]).toEqual(['pyproj', 'numpy'])
    const order = catalogPackages.map((entry) => entry.name)
    expect([...found].sort((a, b) => order.indexOf(a) - order.indexOf(b))).toEqual(found)
  })
})

describe('filterSearchResults', () => {
  const result = (name: string, confirmed?: boolean) => ({ name, confirmed })
  it.each([
    ['keeps the first of two names that differ in case', [result('numpy'), result('NumPy')], [], [0]],
    ['skips an unconfirmed record without blocking a later one', [result('numpy', false), result('numpy', true)], [], [1]],
    ['counts a missing flag as confirmed', [result('gdal')], [], [0]],
    ['drops excluded names in any case', [result('gdal'), result('numpy')], [' GDAL '], [1]],
    ['drops unsafe and empty names', [result('bad name'), result(' '), result('ok')], [], [2]],
  ])('%s', (_label, list, exclude, kept) => {
    const filtered = filterSearchResults(list, exclude)
    expect(filtered).toHaveLength(kept.length)
    kept.forEach((index, position) => expect(filtered[position]).toBe(list[index]))
  })

  it('treats a value that is not a list as empty', () => {
    expect(filterSearchResults(null)).toEqual([])
  })
})

describe('presets', () => {
  it.each([
    ['geospatial', true], ['climateScience', true], ['remoteSensing', true], ['Geospatial', false], ['', false], ['custom-x-1', false],
  ])('%j is a preset: %s', (id, preset) => {
    expect(isPresetId(id)).toBe(preset)
    expect(findPreset(id) !== undefined).toBe(preset)
  })
})
