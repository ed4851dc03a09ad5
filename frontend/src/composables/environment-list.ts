import { computed, markRaw, onMounted, ref, shallowRef, watch } from 'vue'
import { api, type AddPackagesResult, type CondaEnvironmentInfo, type CondaScanResult } from '../api'
import { createdPlaceholder, patchEditedPackages, rowKey, scannedEnvironments } from '../conda/env-rules'
import { PREVIEW_ACTIVE_ENVIRONMENT, PREVIEW_ENVIRONMENTS } from '../api/preview/environment-samples'
import { isInsideShell } from '../shell/shell'
import { isPrivateEnvironment, toEnvListItem, type EnvListItem } from './environments'

export interface EnvironmentRow {
  key: string
  env: CondaEnvironmentInfo
  isPrivate: boolean
}

export interface EnvironmentListOptions {
  /** While a create runs, its placeholder keeps the list from being cleared for a scan. */
  keepRows: () => boolean
  /** Hears every change of the selected environment (none when it went away). */
  onSelect: (env: EnvListItem | null) => void
}

const listItem = (env: CondaEnvironmentInfo): EnvListItem => markRaw(toEnvListItem(env))

/**
 * The environments of one volume: read from the scan cache first (revalidated on a refresh),
 * else scanned; the active environment; the selected row. Only the newest load of the current
 * volume is applied, and a task's end (`invalidate`) overrules a load still on its way.
 */
export function useEnvironmentList(volume: () => string | null, { keepRows, onSelect }: EnvironmentListOptions) {
  const insideShell = isInsideShell()
  const envList = shallowRef<CondaEnvironmentInfo[]>([])
  const scanning = ref(false)
  /** How the last load of this volume ended: the empty state names a failure, not an empty volume. */
  const scanOutcome = ref<'none' | 'ok' | 'failed'>('none')
  const volumeHasExe = ref(false)
  const activeName = ref<string | null>(null)
  const activePrefix = ref<string | null>(null)
  const selectedKey = ref<string | null>(null)
  let loadGeneration = 0

  const rows = computed<EnvironmentRow[]>(() => envList.value.map((env) => ({ key: rowKey(env), env, isPrivate: isPrivateEnvironment(env) })))

  function invalidate(): void {
    loadGeneration += 1
  }

  function select(row: EnvironmentRow): void {
    selectedKey.value = row.key
    onSelect(listItem(row.env))
  }

  function deselect(): void {
    selectedKey.value = null
    onSelect(null)
  }

  function clear(): void {
    envList.value = []
    if (selectedKey.value !== null) onSelect(null)
    selectedKey.value = null
    volumeHasExe.value = false
    activeName.value = null
    activePrefix.value = null
    scanOutcome.value = 'none'
  }

  function setActive(name: string | null, prefix: string | null): void {
    activeName.value = name
    activePrefix.value = prefix
  }

  function applyResult(result: CondaScanResult): void {
    envList.value = scannedEnvironments(result).map((env) => markRaw(env))
    volumeHasExe.value = result.isExe === true
    scanOutcome.value = 'ok'
    if (selectedKey.value !== null && !rows.value.some((row) => row.key === selectedKey.value)) deselect()
  }

  async function detectActive(name: string, current: () => boolean): Promise<void> {
    try {
      const answer = await api.conda.detectActivated(name)
      if (!current()) return
      const found = answer?.isActivated === true && !!answer.envName
      setActive(found ? answer.envName : null, found ? answer.prefix ?? null : null)
    } catch {
      if (current()) setActive(null, null)
    }
  }

  /** The selected row again, with the record the last load gave it. */
  function reemitSelection(): void {
    const row = rows.value.find((candidate) => candidate.key === selectedKey.value)
    if (row) onSelect(listItem(row.env))
  }

  function loadContext(name: string) {
    const generation = ++loadGeneration
    return () => generation === loadGeneration && volume() === name
  }

  async function applyAndDetect(result: CondaScanResult, name: string, current: () => boolean): Promise<void> {
    applyResult(result)
    await detectActive(name, current)
    if (current()) reemitSelection()
  }

  async function load(options: { forceFull?: boolean; refresh?: boolean } = {}): Promise<void> {
    const name = volume()
    if (!name || !insideShell) return
    if (scanning.value && !options.forceFull && !options.refresh) return
    const current = loadContext(name)
    let cached = false
    if (!options.forceFull) {
      try {
        const answer = await api.conda.loadEnvironmentCache(name)
        if (!current()) return
        if (answer?.hit && answer.result) {
          cached = true
          scanning.value = false
          await applyAndDetect(answer.result, name, current)
          if (!current()) return
        }
      } catch (error) {
        console.warn('[conda-env] load cache failed', error)
        if (!current()) return
      }
      if (cached && !options.refresh) return
    }
    if (!cached) {
      scanning.value = true
      if (!keepRows()) clear()
    }
    try {
      if (cached) {
        const answer = await api.conda.revalidateEnvironmentCache(name)
        if (!current()) return
        if (answer && answer.volumeMounted !== false && answer.applied !== false && answer.result) await applyAndDetect(answer.result, name, current)
      } else {
        const result = await api.conda.scanEnvironments(name)
        if (!current()) return
        await applyAndDetect(result, name, current)
      }
    } catch (error) {
      console.error('[conda-env] scan failed', error)
      if (!cached && current()) {
        if (!keepRows()) clear()
        scanOutcome.value = 'failed'
      }
    } finally {
      if (current()) scanning.value = false
    }
  }

  /** After a task changed environments: the cache is revalidated, never scanned again. */
  async function revalidateAfterTask(): Promise<void> {
    const name = volume()
    if (!name || !insideShell) return
    const current = loadContext(name)
    try {
      const answer = await api.conda.revalidateEnvironmentCache(name)
      if (current() && answer?.volumeMounted && answer.applied !== false && answer.result) await applyAndDetect(answer.result, name, current)
    } catch {
      // The list stays as it was.
    } finally {
      // A scan this task overtook can no longer end the scanning state itself.
      if (current()) {
        scanning.value = false
        if (scanOutcome.value === 'none') scanOutcome.value = 'failed'
      }
    }
  }

  /** A created environment stands in the list, selected, until the revalidation brings its record. */
  function showCreated(name: string, pythonPath: string, pythonVersion: string): void {
    const placeholder = markRaw(createdPlaceholder(name, pythonPath, pythonVersion))
    envList.value = [...envList.value.filter((env) => env.name !== name), placeholder]
    selectedKey.value = rowKey(placeholder)
    onSelect(listItem(placeholder))
  }

  function removeRow(key: string): void {
    if (selectedKey.value === key) deselect()
    envList.value = envList.value.filter((env) => rowKey(env) !== key)
  }

  function patchEdited(name: string, result: Pick<AddPackagesResult, 'packages' | 'removed'> | null | undefined): void {
    envList.value = patchEditedPackages(envList.value, name, result)
    reemitSelection()
  }

  function showPreview(): void {
    envList.value = PREVIEW_ENVIRONMENTS.map((env) => markRaw({ ...env }))
    volumeHasExe.value = true
    scanOutcome.value = 'ok'
    setActive(PREVIEW_ACTIVE_ENVIRONMENT.name, PREVIEW_ACTIVE_ENVIRONMENT.prefix)
  }

  watch(volume, (name) => {
    scanning.value = false
    if (!insideShell) return
    if (!keepRows()) clear()
    if (!name) {
      invalidate()
      return
    }
    void load()
  })

  onMounted(() => {
    if (!insideShell) showPreview()
    else if (volume()) void load()
  })

  return {
    envList, rows, scanning, scanOutcome, volumeHasExe, activeName, activePrefix, selectedKey,
    load, revalidateAfterTask, invalidate, select, setActive, showCreated, removeRow, patchEdited,
  }
}

export type EnvironmentList = ReturnType<typeof useEnvironmentList>
