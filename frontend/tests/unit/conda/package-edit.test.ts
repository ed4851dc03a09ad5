import { describe, expect, it } from 'vitest'
import {
  canSubmitEdit,
  classifyEditFailure,
  installedCatalogPackages,
  installedNames,
  installedPytorchVariant,
  namesToInstall,
  namesToRemove,
  pytorchField,
  type ChosenPackage,
} from '../../../src/conda/package-edit'

const pkg = (name: string, version = '1.0', build = '') => ({ name, version, build })
const chosen = (...names: string[]): ChosenPackage[] => names.map((name) => ({ name, source: name === 'pytorch' ? 'pypi' : 'conda' }))

describe('installed catalogue packages', () => {
  it('keeps catalogue names once, lower-cased and trimmed, sorted, with their source', () => {
    const existing = [pkg(' Rasterio ', ' 1.4 '), pkg('python', '3.11'), pkg('gdal', '3.9'), pkg('GDAL', '3.8'), pkg(''), pkg('pytorch', '2.3')]
    expect(installedCatalogPackages(existing)).toEqual([
      { name: 'gdal', version: '3.9', source: 'conda' },
      { name: 'pytorch', version: '2.3', source: 'pypi' },
      { name: 'rasterio', version: '1.4', source: 'conda' },
    ])
    expect([...installedNames(existing)].sort()).toEqual(['gdal', 'python', 'pytorch', 'rasterio'])
  })
})

describe('what an edit installs and removes', () => {
  const existing = [pkg('gdal'), pkg('rasterio'), pkg('python'), pkg('numpy')]
  const catalogue = installedCatalogPackages(existing)
  const installed = installedNames(existing)
  it.each([
    ['nothing changed', chosen('gdal', 'numpy', 'rasterio'), [], []],
    ['one added, in chosen order', chosen('gdal', 'numpy', 'rasterio', 'folium', 'h3'), ['folium', 'h3'], []],
    ['a chip removed', chosen('gdal', 'numpy'), [], ['rasterio']],
    ['every chip removed', chosen(), [], ['gdal', 'numpy', 'rasterio']],
    ['a name installed outside the catalogue is not installed again', chosen('gdal', 'numpy', 'rasterio', 'python'), [], []],
  ])('%s', (_case, wanted, install, remove) => {
    expect(namesToInstall(wanted, installed)).toEqual(install)
    expect(namesToRemove(catalogue, wanted)).toEqual(remove)
  })
})

describe('installed PyTorch variant', () => {
  it.each([
    ['pytorch-cuda present', [pkg('pytorch', '2.3', 'py3.11_cpu_0'), pkg('pytorch-cuda', '12.1')], 'cuda'],
    ['a CUDA tag after +', [pkg('torch', '2.3.0+cu121')], 'cuda'],
    ['a CUDA tag after _', [pkg('pytorch', '2.3', 'py3.11_cu118_0')], 'cuda'],
    ['a CUDA tag at the start', [pkg('pytorch', '2.3', 'cu1240')], 'cuda'],
    ['cuda in the build', [pkg('pytorch', '2.3', 'cuda120py311')], 'cuda'],
    ['five digits are no CUDA tag', [pkg('pytorch', '2.3', 'py_cu12345')], null],
    ['cu inside a word is no tag', [pkg('pytorch', '2.3', 'pyacu121')], null],
    ['cpu in the version when the build is empty', [pkg('torch', '2.3.0+cpu')], 'cpu'],
    ['cpu in the build', [pkg('pytorch', '2.3', 'py3.11_cpu_0')], 'cpu'],
    ['the build wins over the version', [pkg('pytorch', '2.3+cpu', 'py3.11_0')], null],
    ['a CPU mutex', [pkg('pytorch', '2.3', 'py3.11_0'), pkg('pytorch-mutex', '1.0', 'cpu')], 'cpu'],
    ['cpuonly', [pkg('cpuonly', '2.0')], 'cpu'],
    ['no PyTorch', [pkg('gdal')], null],
  ])('%s', (_case, existing, variant) => {
    expect(installedPytorchVariant(existing)).toBe(variant)
  })
})

describe('the PyTorch field', () => {
  it.each([
    ['without a CUDA-capable adapter it is never shown', false, [], ['pytorch'], chosen('pytorch'), { shown: false, locked: false, newlyRequested: false }],
    ['CUDA offered, newly requested', true, [], ['pytorch'], chosen('pytorch'), { shown: true, locked: false, newlyRequested: true }],
    ['CUDA offered, installed and kept', true, ['pytorch'], [], chosen('pytorch'), { shown: true, locked: true, newlyRequested: false }],
    ['CUDA offered, installed and dropped', true, ['pytorch'], [], chosen(), { shown: false, locked: false, newlyRequested: false }],
  ])('%s', (_case, cudaOffered, installed, toInstall, picked, field) => {
    expect(pytorchField(cudaOffered, new Set(installed), toInstall, picked)).toEqual(field)
  })
})

describe('whether an edit can be sent', () => {
  const base = {
    volumeName: 'Macintosh HD', envName: 'geo', chosen: chosen('gdal'), toInstall: ['gdal'], toRemove: [] as string[],
    pytorch: { shown: false, locked: false, newlyRequested: false }, variant: '',
  }
  const many = (count: number) => Array.from({ length: count }, (_, index) => `pkg${index}`)
  it.each([
    ['a change', {}, true],
    ['no change', { toInstall: [] }, false],
    ['a blank volume', { volumeName: ' ' }, false],
    ['a blank environment', { envName: '' }, false],
    ['PyTorch newly requested without a variant', { pytorch: { shown: true, locked: false, newlyRequested: true } }, false],
    ['PyTorch newly requested as CUDA', { pytorch: { shown: true, locked: false, newlyRequested: true }, variant: 'cuda' }, true],
    ['PyTorch locked', { pytorch: { shown: true, locked: true, newlyRequested: false } }, true],
    ['64 chosen, 64 changes', { chosen: chosen(...many(64)), toInstall: many(64) }, true],
    ['65 chosen', { chosen: chosen(...many(65)), toInstall: many(1) }, false],
    ['60 installs and 5 removals', { toInstall: many(60), toRemove: many(5) }, false],
  ])('%s: %s', (_case, overrides, expected) => {
    expect(canSubmitEdit({ ...base, ...overrides })).toBe(expected)
  })
})

describe('the package-edit failure classifier', () => {
  it.each([
    ['finished', 'anything', null],
    [' Cancelled ', 'network down', null],
    ['', 'unsatisfiable', null],
    ['timeout', '', 'timeout'],
    [' TIMEOUT ', 'could not find', 'timeout'],
    ['failed', '', 'other'],
    ['failed', null, 'other'],
    ['failed', 'PackagesNotFoundError: gdal2', 'notFound'],
    ['failed', 'nothing provides requested foo', 'notFound'],
    ['failed', 'ERROR: No matching distribution found for x', 'notFound'],
    ['failed', 'could not find it; network down', 'notFound'],
    ['failed', 'Encountered problems while solving: Unsatisfiable', 'conflict'],
    ['failed', 'pip: ResolutionImpossible', 'conflict'],
    ['failed', 'HTTP 503 Service Unavailable', 'network'],
    ['failed', 'got http/404 from the index', 'network'],
    ['failed', 'HTTP 200 but broken', 'other'],
    ['failed', 'HTTP 5030', 'other'],
    ['failed', 'Connection refused by host', 'network'],
    ['failed', 'the read timed out', 'network'],
    ['failed', 'curl error: (6) could not resolve', 'network'],
    ['failed', 'curl: (7) failed', 'network'],
    ['failed', 'SSL certificate problem', 'network'],
    ['failed', 'Temporary failure in name resolution', 'network'],
    ['failed', 'exit status 1', 'other'],
  ])('%j with %j gives %j', (status, message, reason) => {
    expect(classifyEditFailure({ status, message })).toBe(reason)
  })
})
