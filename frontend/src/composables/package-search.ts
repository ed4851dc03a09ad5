import { onScopeDispose, ref, shallowRef, watch, type Ref } from 'vue'
import { api, type GeoPackageInfo } from '../api'
import { filterSearchResults, isSafePackageName, searchCatalog, type CatalogTexts } from '../api/geo-catalogue'
import { isInsideShell } from '../shell/shell'

/** Waits of the package search; tests may shorten them. */
export const PACKAGE_SEARCH_TIMINGS = { debounceMs: 320 }

/** A search starts at this many characters. */
export const SEARCH_MIN_LENGTH = 3

/** What the status line says, named as the dialogs' text keys: nothing, an unsafe text, or conda-forge out of reach. */
export type SearchStatus = '' | 'searchUnsafe' | 'onlineUnavailable'

export interface PackageSearchOptions {
  texts: Ref<CatalogTexts>
  /** The names already chosen: never listed again. */
  chosenNames: () => string[]
  language: () => string | null
  volumeName: () => string | null
  /** Whether the core is asked too; outside the shell there is no core, and the search stays local. */
  remote?: boolean
  debounceMs?: number
  /** The tag of the view's console lines. */
  logTag?: string
}

/**
 * The package search of the add-packages dialog and the template editor: the catalogue's
 * matches at once on every keystroke, then conda-forge through the core after a pause in
 * typing; only the newest remote answer may change the list.
 */
export function usePackageSearch(options: PackageSearchOptions) {
  const query = ref('')
  const results = shallowRef<GeoPackageInfo[]>([])
  const searching = ref(false)
  const listOpen = ref(false)
  const status = ref<SearchStatus>('')
  /** The result the arrow keys stand on, -1 for none; a new list starts without one. */
  const activeIndex = ref(-1)
  watch(results, () => (activeIndex.value = -1), { flush: 'sync' })
  let timer: ReturnType<typeof setTimeout> | null = null
  let generation = 0
  const tag = options.logTag ?? '[addPackages]'
  const remote = options.remote ?? isInsideShell()

  function cancelPending(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  const searchable = (text: string) => text.trim().length >= SEARCH_MIN_LENGTH && isSafePackageName(text)

  function localResults(text: string): GeoPackageInfo[] {
    const chosen = options.chosenNames()
    return filterSearchResults(searchCatalog(text, { texts: options.texts.value, exclude: chosen }), chosen)
  }

  async function remoteSearch(): Promise<void> {
    timer = null
    const text = query.value
    if (!searchable(text)) return
    const current = ++generation
    const chosen = options.chosenNames()
    searching.value = true
    try {
      const volume = (options.volumeName() ?? '').trim()
      const answer = await api.conda.searchPackages({ query: text.trim(), language: options.language(), volumeName: volume === '' ? null : volume })
      if (current !== generation) return
      const onlineError = typeof answer?.onlineError === 'string' ? answer.onlineError.trim() : ''
      if (onlineError !== '') console.warn(`${tag} conda-forge search failed:`, onlineError)
      results.value = filterSearchResults(answer?.packages, chosen)
      status.value = onlineError !== '' ? 'onlineUnavailable' : ''
    } catch (error) {
      if (current !== generation) return
      console.error(`${tag} searchGeoPackages failed:`, error)
      results.value = localResults(text)
      status.value = 'onlineUnavailable'
    } finally {
      if (current === generation) searching.value = false
    }
  }

  function onInput(text: string): void {
    query.value = text
    cancelPending()
    if (text.trim().length < SEARCH_MIN_LENGTH) {
      generation += 1
      listOpen.value = false
      results.value = []
      searching.value = false
      status.value = ''
      return
    }
    if (!isSafePackageName(text)) {
      generation += 1
      results.value = []
      listOpen.value = true
      searching.value = false
      status.value = 'searchUnsafe'
      return
    }
    results.value = localResults(text)
    listOpen.value = true
    status.value = ''
    if (!remote) return
    if (results.value.length === 0) searching.value = true
    timer = setTimeout(() => void remoteSearch(), options.debounceMs ?? PACKAGE_SEARCH_TIMINGS.debounceMs)
  }

  function onFocus(): void {
    if (query.value.trim().length >= SEARCH_MIN_LENGTH) listOpen.value = true
  }

  /** The arrow keys walk the listed results round, opening a closed list first. */
  function move(step: 1 | -1): void {
    if (!listOpen.value) {
      onFocus()
      return
    }
    const count = results.value.length
    if (count === 0) return
    activeIndex.value = activeIndex.value < 0 ? (step > 0 ? 0 : count - 1) : (activeIndex.value + step + count) % count
  }

  /** The result Enter picks: the one the arrow keys stand on, else the exact name, else the only one listed. */
  function enterChoice(): GeoPackageInfo | undefined {
    const walked = listOpen.value ? results.value[activeIndex.value] : undefined
    if (walked) return walked
    const wanted = query.value.trim().toLowerCase()
    return results.value.find((result) => result.name.trim().toLowerCase() === wanted)
      ?? (results.value.length === 1 ? results.value[0] : undefined)
  }

  /** After a choice: the text goes, the list closes, a pending search is dropped. */
  function clear(): void {
    cancelPending()
    generation += 1
    query.value = ''
    listOpen.value = false
    searching.value = false
  }

  onScopeDispose(cancelPending)

  return { query, results, searching, listOpen, status, activeIndex, onInput, onFocus, move, enterChoice, clear, close: () => (listOpen.value = false) }
}

export type PackageSearch = ReturnType<typeof usePackageSearch>
