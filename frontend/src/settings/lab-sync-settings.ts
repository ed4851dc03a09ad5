// The Sync page's state and handlers: exporting the user's lab bundle, and syncing one that a
// lab hosts, conditionally when the same address synced before.
import { computed, nextTick, ref } from 'vue'
import { api } from '../api'
import { entityTagFor, labSyncOutcomeHint, rememberLabSync, storedLabSyncUrl } from './lab-sync'
import { afterPaint, type SettingsCore } from './settings-context'

export function useLabSyncSettings(core: SettingsCore) {
  const { t } = core
  const labSyncUrl = ref('')
  const exportingLabConfig = ref(false)
  const importingLabConfig = ref(false)
  const labConfigHint = ref('')
  /** Where the export put its file, until it runs again. */
  const exportedLabConfigPath = ref('')
  const labSyncHint = ref('')
  const labSyncBusy = computed(() => exportingLabConfig.value || importingLabConfig.value)
  const busyLabel = computed(() => (exportingLabConfig.value ? t('exportingLabConfig', '…') : t('importingLabConfig', '…')))

  /** The address field starts with the last address that synced. */
  function loadStoredAddress(): void {
    labSyncUrl.value = storedLabSyncUrl()
  }

  const languageOrNull = () => core.language.value || null

  async function onExportLabConfig(): Promise<void> {
    if (labSyncBusy.value) return
    labConfigHint.value = ''
    exportedLabConfigPath.value = ''
    exportingLabConfig.value = true
    try {
      await afterPaint(nextTick)
      if (!core.insideShell) {
        labConfigHint.value = t('exportLabConfigFailed')
        return
      }
      const answer = await api.bundles.exportLabConfig({ outputPath: null, saveToDownloads: true, language: languageOrNull() })
      exportedLabConfigPath.value = answer?.outputPath ?? ''
      labConfigHint.value = t('exportLabConfigDone')
    } catch (error) {
      console.error('[settings] export lab config failed:', error)
      labConfigHint.value = t('exportLabConfigFailed')
    } finally {
      exportingLabConfig.value = false
    }
  }

  async function onImportLabConfig(): Promise<void> {
    if (labSyncBusy.value) return
    const address = labSyncUrl.value.trim()
    labSyncHint.value = ''
    if (address === '') {
      labSyncHint.value = t('importLabConfigNeedUrl')
      return
    }
    importingLabConfig.value = true
    try {
      await afterPaint(nextTick)
      if (!core.insideShell) {
        labSyncHint.value = t('importLabConfigFailed')
        return
      }
      const result = await api.bundles.syncLabConfig({
        url: address,
        volumeName: null,
        ifNoneMatch: entityTagFor(address),
        ifModifiedSince: null,
        language: languageOrNull(),
      })
      rememberLabSync(address, result?.etag)
      labSyncHint.value = labSyncOutcomeHint(result, { notModified: t('importLabConfigNotModified'), done: t('importLabConfigDone') })
    } catch (error) {
      console.error('[settings] import lab config failed:', error)
      labSyncHint.value = t('importLabConfigFailed')
    } finally {
      importingLabConfig.value = false
    }
  }

  return {
    labSyncUrl, exportingLabConfig, importingLabConfig, labConfigHint, exportedLabConfigPath, labSyncHint, labSyncBusy, busyLabel,
    loadStoredAddress, onExportLabConfig, onImportLabConfig,
  }
}

export type LabSyncSettings = ReturnType<typeof useLabSyncSettings>
