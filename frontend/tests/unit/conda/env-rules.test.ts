// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  envNameProblem,
  filterEnvNameInput,
  isDuplicateRefusal,
  isRowActive,
  patchEditedPackages,
  prefixOfInterpreter,
  rowKey,
  scannedEnvironments,
} from '../../../src/conda/env-rules'
import { environment, scan } from '../support/core-records'

describe('rows', () => {
  it('keys a row by name and interpreter, so one name in two installations is two rows', () => {
    const a = environment({ pythonPath: '/a/envs/geo/bin/python' })
    const b = environment({ pythonPath: '/b/envs/geo/bin/python' })
    expect(rowKey(a)).toBe('geo-/a/envs/geo/bin/python')
    expect(rowKey(a)).not.toBe(rowKey(b))
  })

  it('lists every installation in the core order', () => {
    const second = { ...scan.installations[0], environments: [environment({ name: 'b' }), environment({ name: 'c' })] }
    expect(scannedEnvironments({ ...scan, installations: [scan.installations[0], second] }).map((env) => env.name)).toEqual(['geo', 'b', 'c'])
    expect(scannedEnvironments(null)).toEqual([])
  })
})

describe('the active marker', () => {
  const env = { name: 'geo', pythonPath: '/data/envs/geo/bin/python' }
  it.each([
    ['no active environment', null, null, false],
    ['another name', 'other', null, false],
    ['the name without a prefix', 'geo', null, true],
    ['the prefix of its folder', 'geo', '/data/envs/geo', true],
    ['the prefix with a trailing slash', 'geo', '/data/envs/geo/', true],
    ['a Windows prefix', 'geo', '\\data\\envs\\geo', true],
    ['a prefix that only starts the same', 'geo', '/data/envs/ge', false],
    ['a prefix of another installation', 'geo', '/other/envs/geo', false],
  ])('%s', (_case, name, prefix, active) => {
    expect(isRowActive(env, name, prefix)).toBe(active)
  })

  it.each([
    ['/data/envs/geo/bin/python', '/data/envs/geo'],
    ['/data/envs/geo/bin/python3', '/data/envs/geo'],
    ['/data/envs/geo/python.exe', '/data/envs/geo/python.exe'],
  ])('the preview takes %s as inside %s', (path, prefix) => {
    expect(prefixOfInterpreter(path)).toBe(prefix)
  })
})

describe('the local patch after a finished edit', () => {
  const pkgs = (...names: string[]) => names.map((name) => ({ ...environment().packages[0], name }))
  const geo = environment({ packages: pkgs('gdal', 'Rasterio', 'numpy'), packageCount: 3 })
  const other = environment({ name: 'other', packages: pkgs('gdal') })

  it('drops the removed, appends the missing installed names and leaves other rows alone', () => {
    const list = patchEditedPackages([geo, other], ' geo ', { packages: [' Folium ', 'numpy', 'folium'], removed: ['rasterio'] })
    expect(list[0].packages.map((entry) => entry.name)).toEqual(['gdal', 'numpy', 'folium'])
    expect(list[0].packages[2]).toMatchObject({ version: '', build: '', channel: '', sizeBytes: 0, depends: [], requiredBy: [] })
    expect(list[0].packageCount).toBe(3)
    expect(list[1]).toBe(other)
    expect(geo.packages).toHaveLength(3)
  })

  it('changes nothing without a name', () => {
    const list = patchEditedPackages([geo], ' ', { packages: ['folium'], removed: [] })
    expect(list[0]).toBe(geo)
  })
})

describe('an import refusal', () => {
  it.each([
    [{ code: 'INTERNAL_ERROR', message: "该卷沙箱中已存在名为 'geo' 的环境，请更换名称" }, true],
    ['Environment Already Exists', true],
    [{ message: 'manifest is broken' }, false],
    [new Error('already exists'), true],
    [null, false],
  ])('%j is a duplicate: %s', (error, duplicate) => {
    expect(isDuplicateRefusal(error)).toBe(duplicate)
  })
})

describe('the environment name of a create', () => {
  it.each([
    ['geo-data 1!', 'geodata1'],
    ['  ', ''],
    ['abcdefghijk', 'abcdefghij'],
    ['中文_ok', '_ok'],
  ])('typing %j leaves %j', (typed, kept) => {
    expect(filterEnvNameInput(typed)).toBe(kept)
  })

  it.each([
    ['', 'required'],
    ['   ', 'required'],
    ['1geo', 'invalid'],
    ['abcdefghijk', 'invalid'],
    ['geo-data', 'invalid'],
    ['abcdefghij', null],
    ['_geo', null],
    ['Geo_2', null],
  ])('%j: %j', (name, problem) => {
    expect(envNameProblem(name)).toBe(problem)
  })
})
