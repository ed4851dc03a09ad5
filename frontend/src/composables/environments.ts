import { ref, watch } from 'vue'
import type { CondaEnvironmentInfo } from '../api'
import { perWindow, viewSlot } from './per-window'
import { selectionRef } from './selection-ref'

/** An environment as the pages hand it on: the scan record, and whether it is private. */
export interface EnvListItem {
  name: string
  pythonVersion: string
  pythonPath: string
  diskUsageBytes: number
  createdAt: string
  lastUsedAt: string
  isBase: boolean
  locationKind: CondaEnvironmentInfo['locationKind']
  packages: CondaEnvironmentInfo['packages']
  historyTransactions: CondaEnvironmentInfo['historyTransactions']
  isPrivate: boolean
}

// The interpreter lies in a folder directly under an envs folder.
const DIRECTLY_UNDER_ENVS = /(?:^|\/)envs\/[^/]+\//

/** One of this application's own environments: only these can be activated, edited, exported or deleted. */
export function isPrivateEnvironment(env: Pick<CondaEnvironmentInfo, 'locationKind' | 'isBase' | 'pythonPath'>): boolean {
  return env.locationKind === '沙箱' && !env.isBase && DIRECTLY_UNDER_ENVS.test(env.pythonPath.replaceAll('\\', '/'))
}

export function toEnvListItem(env: CondaEnvironmentInfo): EnvListItem {
  return {
    name: env.name,
    pythonVersion: env.pythonVersion,
    pythonPath: env.pythonPath,
    diskUsageBytes: env.diskUsageBytes,
    createdAt: env.createdAt,
    lastUsedAt: env.lastUsedAt,
    isBase: env.isBase,
    locationKind: env.locationKind,
    packages: env.packages,
    historyTransactions: env.historyTransactions,
    isPrivate: isPrivateEnvironment(env),
  }
}

/** The chosen volume and environment of the workspace; choosing another volume drops the environment. */
export function createEnvironmentSelection() {
  const activeVolumeName = ref<string | null>(null)
  const selectedEnv = selectionRef<EnvListItem>()
  watch(activeVolumeName, () => {
    selectedEnv.value = null
  }, { flush: 'sync' })
  return { activeVolumeName, selectedEnv }
}

export type EnvironmentSelection = ReturnType<typeof createEnvironmentSelection>

export const useEnvironmentSelection = perWindow(createEnvironmentSelection)

/** The environments page's list, as the top bar and the window's root ask it to scan the volume again. */
export const useEnvironmentScan = perWindow(() => {
  const page = viewSlot<{ rescan: () => Promise<void> }>()
  return { attach: page.attach, rescan: async () => page.current.value?.rescan() }
})
