import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, ref } from 'vue'
import { catalogTextsFor } from '../../../src/api/geo-catalogue'
import { usePackageSearch } from '../../../src/composables/package-search'
import { catalogueFor } from '../../../src/i18n/text-tables'
import { installFakeShell, removeFakeShell } from '../support/fake-shell'

const texts = ref(catalogTextsFor('en-US', catalogueFor('en-US')))
const found = (name: string, confirmed = true) => ({ name, categoryId: 'x', category: 'X', sizeMb: 0, sizeBytes: 0, description: '', license: '—', source: 'conda', recommended: false, confirmed })

function search(chosen: string[] = [], remote = true) {
  return effectScope().run(() => usePackageSearch({
    texts, chosenNames: () => chosen, language: () => 'en-US', volumeName: () => ' Macintosh HD ', remote, debounceMs: 320,
  }))!
}
const names = (list: { name: string }[]) => list.map((entry) => entry.name)

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  removeFakeShell()
})

describe('the package search', () => {
  it('opens at three characters with the catalogue at once, then asks the core once per pause', async () => {
    const shell = installFakeShell({ search_geo_packages_cmd: () => ({ query: 'geo', packages: [found('geopandas'), found('geofoo'), found('geobad', false)], online: true, onlineError: null, fromCache: false }) })
    const s = search(['geoviews'])
    s.onInput('ge')
    expect([s.listOpen.value, s.results.value]).toEqual([false, []])
    s.onInput('geo')
    expect(names(s.results.value)).toEqual(['geopandas', 'geoplot', 'rio-cogeo', 'samgeo'])
    s.onInput('geo ')
    await vi.advanceTimersByTimeAsync(319)
    expect(shell.callsOf('search_geo_packages_cmd')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(shell.callsOf('search_geo_packages_cmd')).toEqual([{ payload: { query: 'geo', language: 'en-US', volumeName: 'Macintosh HD' } }])
    expect(names(s.results.value)).toEqual(['geopandas', 'geofoo'])
  })

  it.each([['a blank', 'geo pandas'], ['a slash', 'geo/x']])('refuses a text with %s without asking', async (_case, text) => {
    const shell = installFakeShell()
    const s = search()
    s.onInput(text)
    await vi.advanceTimersByTimeAsync(400)
    expect([s.status.value, s.listOpen.value, s.results.value, shell.callsOf('search_geo_packages_cmd')]).toEqual(['searchUnsafe', true, [], []])
  })

  it('keeps only the newest answer', async () => {
    let release: ((value: unknown) => void) | null = null
    installFakeShell({
      search_geo_packages_cmd: ({ payload }) => ((payload as { query: string }).query === 'rast'
        ? new Promise((done) => (release = done))
        : { query: 'raster', packages: [found('rasterstats')], online: true, onlineError: null, fromCache: false }),
    })
    const s = search()
    s.onInput('rast')
    await vi.advanceTimersByTimeAsync(320)
    s.onInput('raster')
    await vi.advanceTimersByTimeAsync(320)
    release!({ query: 'rast', packages: [found('old')], online: true, onlineError: null, fromCache: false })
    await vi.advanceTimersByTimeAsync(0)
    expect([names(s.results.value), s.searching.value]).toEqual([['rasterstats'], false])
  })

  it('keeps a list closed by Escape closed when the pending search answers, and shows the answer on return', async () => {
    installFakeShell({ search_geo_packages_cmd: () => ({ query: 'gdal', packages: [found('gdal'), found('gdal-extra')], online: true, onlineError: null, fromCache: false }) })
    const s = search()
    s.onInput('gdal')
    s.close()
    await vi.advanceTimersByTimeAsync(320)
    expect([s.listOpen.value, names(s.results.value)]).toEqual([false, ['gdal', 'gdal-extra']])
    s.onFocus()
    expect(s.listOpen.value).toBe(true)
  })

  it.each([
    ['reports conda-forge out of reach', () => ({ query: 'gdal', packages: [found('gdal')], online: false, onlineError: 'timeout', fromCache: false })],
    ['falls back to the catalogue when the command fails', () => Promise.reject({ code: 'INTERNAL_ERROR', message: 'x' })],
  ])('%s', async (_case, answer) => {
    installFakeShell({ search_geo_packages_cmd: answer })
    const s = search()
    s.onInput('gdal')
    await vi.advanceTimersByTimeAsync(320)
    expect([names(s.results.value), s.status.value]).toEqual([['gdal'], 'onlineUnavailable'])
  })

  it('stays local outside the shell and picks on Enter the exact name before a single result', async () => {
    const s = search([], false)
    s.onInput('pyproj')
    await vi.advanceTimersByTimeAsync(400)
    expect(s.enterChoice()?.name).toBe('pyproj')
    s.onInput('PYPROJ')
    expect(s.enterChoice()?.name).toBe('pyproj')
    s.onInput('geo')
    expect(s.enterChoice()).toBeUndefined()
  })

  it('walks the listed results round with the arrow keys, and Enter takes the one walked to', async () => {
    const s = search([], false)
    s.onInput('geo')
    await vi.advanceTimersByTimeAsync(0)
    const walked: (string | undefined)[] = []
    for (const step of [1, 1, -1, -1, -1] as const) {
      s.move(step)
      walked.push(s.enterChoice()?.name)
    }
    const listed = names(s.results.value)
    expect(listed.length).toBeGreaterThan(2)
    expect(walked).toEqual([listed[0], listed[1], listed[0], listed.at(-1), listed.at(-2)])
    // A new list stands on nothing again; a closed list only reopens on the first arrow.
    s.onInput('geop')
    expect([s.activeIndex.value, s.enterChoice()]).toEqual([-1, undefined])
    s.close()
    s.move(1)
    expect([s.listOpen.value, s.activeIndex.value]).toEqual([true, -1])
  })
})
