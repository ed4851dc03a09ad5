import { describe, expect, it } from 'vitest'
import { effectScope } from 'vue'
import { createEnvironmentSelection, isPrivateEnvironment, toEnvListItem, useEnvironmentSelection } from '../../../src/composables/environments'
import { environment } from '../support/core-records'

describe('isPrivateEnvironment', () => {
  it.each([
    ['a sandbox environment directly under envs', {}, true],
    ['one with a Windows path', { pythonPath: 'D:\\Tessellar\\envs\\geo\\python.exe' }, true],
    ['a base environment', { isBase: true }, false],
    ['one of another conda on this machine', { locationKind: '本机' as const }, false],
    ['one on removable media', { locationKind: '外置介质' as const }, false],
    ['a sandbox interpreter not under envs', { pythonPath: '/Users/u/Library/Application Support/Tessellar/env/bin/python' }, false],
    ['a folder whose name only ends in envs', { pythonPath: '/data/myenvs/geo/bin/python' }, false],
    ['the envs folder itself', { pythonPath: '/data/envs/python' }, false],
  ])('%s: %s', (_case, overrides, expected) => {
    expect(isPrivateEnvironment(environment(overrides))).toBe(expected)
  })
})

describe('toEnvListItem', () => {
  it('keeps the record the pages show, without the package count, and marks it private', () => {
    const scanned = environment()
    const item = toEnvListItem(scanned)
    expect(item).toEqual({ ...scanned, packageCount: undefined, isPrivate: true })
    expect('packageCount' in item).toBe(false)
  })
})

describe('environment selection', () => {
  it.each([
    ['another volume drops the environment', 'Data', null],
    ['the same volume keeps it', 'Macintosh HD', 'geo'],
  ])('%s', (_case, nextVolume, kept) => {
    const selection = createEnvironmentSelection()
    selection.activeVolumeName.value = 'Macintosh HD'
    selection.selectedEnv.value = toEnvListItem(environment())
    selection.activeVolumeName.value = nextVolume
    expect(selection.selectedEnv.value?.name ?? null).toBe(kept)
  })

  it('is one per window and outlives the component that first asked for it', () => {
    const scope = effectScope()
    const first = scope.run(() => useEnvironmentSelection())!
    scope.stop()
    const later = useEnvironmentSelection()
    later.selectedEnv.value = toEnvListItem(environment())
    later.activeVolumeName.value = 'Data'
    expect([later === first, later.selectedEnv.value]).toEqual([true, null])
  })
})
