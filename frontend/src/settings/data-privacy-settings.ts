// The Data & Privacy and About pages' state and handlers: the network list, log export, the
// migration bundle export and the project's links.
import { computed, ref } from 'vue'
import { api } from '../api'
import { openLink, type UnopenedLink } from '../links/link-opening'
import { PROJECT_LINKS } from '../links/project-links'
import type { SettingsCore } from './settings-context'

/** The build shown beside the version in the About footer. */
export const BUILD_LABEL = '202609'

/** Where a project link sits: the privacy row of Data & Privacy, or the About footer. */
export type LinkPlace = 'privacy' | 'footer'

export interface NetworkEndpoint {
  host: string
  purpose: string
}

export function useDataPrivacySettings(core: SettingsCore) {
  const { t } = core
  const networkEndpoints = computed<NetworkEndpoint[]>(() => {
    const list: unknown = core.texts.value.settings?.networkEndpoints
    return Array.isArray(list) ? (list as NetworkEndpoint[]) : []
  })
  const exportingLogs = ref(false)
  const exportHint = ref('')
  /** Where each export put its file, until it runs again. */
  const exportedLogsPath = ref('')
  const exportingDevices = ref(false)
  const exportDevicesHint = ref('')
  const exportedDevicesPath = ref('')

  async function onExportLogs(): Promise<void> {
    if (!core.insideShell || exportingLogs.value) return
    exportingLogs.value = true
    exportHint.value = ''
    exportedLogsPath.value = ''
    try {
      exportedLogsPath.value = (await api.logs.export()) ?? ''
      exportHint.value = t('exportLogsDone')
    } catch {
      exportHint.value = t('exportLogsFailed')
    } finally {
      exportingLogs.value = false
    }
  }

  async function onExportDevices(): Promise<void> {
    if (exportingDevices.value) return
    exportingDevices.value = true
    exportDevicesHint.value = ''
    exportedDevicesPath.value = ''
    try {
      if (!core.insideShell) {
        exportDevicesHint.value = t('exportDevicesFailed')
        return
      }
      const answer = await api.bundles.exportDevices({ outputPath: null, saveToDownloads: true, language: core.language.value || null })
      exportedDevicesPath.value = answer?.outputPath ?? ''
      exportDevicesHint.value = t('exportDevicesPartial')
    } catch (error) {
      console.error('[settings] export devices failed:', error)
      exportDevicesHint.value = t('exportDevicesFailed')
    } finally {
      exportingDevices.value = false
    }
  }

  /** The project's page that no program opened, and where its link was, until another is followed. */
  const unopenedLink = ref<(UnopenedLink & { place: LinkPlace }) | null>(null)

  /** Opens one of the project's pages; one that no program opens is shown by its address. */
  async function openProjectLink(key: string, place: LinkPlace = 'footer'): Promise<void> {
    const url = (PROJECT_LINKS as Record<string, string>)[key]
    if (!url) return
    unopenedLink.value = null
    const unopened = await openLink(url, 'settings')
    unopenedLink.value = unopened && { ...unopened, place }
  }

  const onOpenPrivacyPolicy = () => openProjectLink('privacy', 'privacy')

  const versionText = computed(() => core.appVersion.value || t('versionUnknown') || '—')

  return {
    networkEndpoints, exportingLogs, exportHint, exportedLogsPath, exportingDevices, exportDevicesHint, exportedDevicesPath,
    onExportLogs, onExportDevices, openProjectLink, onOpenPrivacyPolicy, unopenedLink, versionText,
  }
}

export type DataPrivacySettings = ReturnType<typeof useDataPrivacySettings>
