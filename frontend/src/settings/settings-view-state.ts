import { reactive, ref } from 'vue'
import { useDataPrivacySettings } from './data-privacy-settings'
import { useGeneralSettings } from './general-settings'
import { useGoogleCloudSettings } from './google-cloud-settings'
import { useLabSyncSettings } from './lab-sync-settings'
import type { SettingsCore, SettingsMenuId, SettingsTabId } from './settings-context'

/**
 * Everything the settings view hands its pages: the shared core and each page's state and
 * handlers, as one reactive record (its refs read as plain values).
 */
export function useSettingsViewState(core: SettingsCore) {
  const general = useGeneralSettings(core)
  const googleCloud = useGoogleCloudSettings(core)
  const labSync = useLabSyncSettings(core)
  const dataPrivacy = useDataPrivacySettings(core)
  const activeTab = ref<SettingsTabId>('general')

  function toggleMenu(id: SettingsMenuId): void {
    // The frequency cannot be chosen while automatic checks are off.
    if (id === 'frequency' && !general.autoCheckUpdate.value) return
    core.openMenu.value = core.openMenu.value === id ? null : id
  }

  return reactive({
    ...core,
    ...general,
    ...googleCloud,
    ...labSync,
    ...dataPrivacy,
    activeTab,
    toggleMenu,
  })
}

export type SettingsContext = ReturnType<typeof useSettingsViewState>
