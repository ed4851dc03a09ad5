// The General page's state and handlers: update preferences and the manual check, theme and
// language, task sounds and system notifications.
import { computed, ref, shallowRef, watch, type ComputedRef, type Ref } from 'vue'
import {
  enableSystemNotifications,
  playableClipAddress,
  playTaskSound,
  readSystemNotificationSettings,
  readTaskSoundSettings,
  SOUND_THEME_IDS,
  taskSoundFile,
  writeSystemNotificationSettings,
  writeTaskSoundSettings,
  type TaskSoundChange,
} from '../alerts'
import { api, type AppSettings, type UpdateAvailablePayload } from '../api'
import { failureDetails } from '../bridge/describe-error'
import { pickLanguage } from './language-choice'
import { LANGUAGE_MENU, languageLabel } from '../i18n/languages'
import { checkForUpdate, closeResource } from '../shell/shell'
import { applyThemePreference, pickTheme } from './theme-choice'
import { saveAndAnnounce } from './save-and-announce'
import type { SettingsCore } from './settings-context'
import { updateStatusLabel as statusLabel, type UpdateStatus } from './update-status'

export const UPDATE_FREQUENCIES = ['daily', 'weekly', 'monthly'] as const
export type UpdateFrequency = (typeof UPDATE_FREQUENCIES)[number]

/** The rows whose choice is saved in the settings document; one of them may show that its save failed. */
export type SavedRow = 'autoCheckUpdate' | 'updateFrequency' | 'theme' | 'language'

export interface Option {
  value: string
  label: string
}

/** The address the web view's player takes for the clip at `url`, following it. */
function playableSource(url: ComputedRef<string>): Ref<string> {
  const source = ref('')
  watch(url, async (clip) => {
    const playable = await playableClipAddress(clip).catch(() => '')
    if (url.value === clip) source.value = playable
  }, { immediate: true })
  return source
}

const isFrequency = (value: unknown): value is UpdateFrequency =>
  typeof value === 'string' && (UPDATE_FREQUENCIES as readonly string[]).includes(value)

export function useGeneralSettings(core: SettingsCore) {
  const { t } = core

  // ---- updates ----
  const autoCheckUpdate = ref(true)
  const updateFrequency = ref<UpdateFrequency>('weekly')
  const updateStatus = ref<UpdateStatus>('idle')
  const updateDetail = ref('')
  // The failed check's refusal: its words are shown behind the hint, which follows the language.
  const updateFailure = shallowRef<{ error: unknown } | null>(null)
  const updateFailureDetails = computed(() => (updateFailure.value ? failureDetails(updateFailure.value.error) : ''))
  const updateBusy = computed(() => updateStatus.value === 'checking')
  const updateStatusLabel = computed(() => statusLabel(updateStatus.value, updateDetail.value, {
    checking: t('updateChecking'),
    latest: t('updateLatest'),
    available: t('updateAvailable'),
    failed: t('updateFailed'),
    unavailable: t('updateNotInApp') || t('updateFailed'),
  }))
  const updateFrequencyOptions = computed<Option[]>(() => [
    { value: 'daily', label: t('updateFrequencyDaily', 'Daily') },
    { value: 'weekly', label: t('updateFrequencyWeekly', 'Weekly') },
    { value: 'monthly', label: t('updateFrequencyMonthly', 'Monthly') },
  ])
  const activeFrequencyLabel = computed(() =>
    updateFrequencyOptions.value.find((option) => option.value === updateFrequency.value)?.label || updateFrequency.value)

  // A failed save puts the previous choice back and says so in its row.
  const saveFailedRow = ref<SavedRow | null>(null)

  /** Saves one choice; when the save fails and nothing newer replaced the choice, `revert` puts the old one back. */
  async function saveChoice(row: SavedRow, save: () => Promise<boolean>, stillChosen: () => boolean, revert: () => void): Promise<void> {
    saveFailedRow.value = null
    if (await save()) return
    if (!stillChosen()) return
    revert()
    saveFailedRow.value = row
  }

  const announceUpdatePreferences = (subject: string, patch: Parameters<typeof api.settings.patch>[0]) =>
    saveAndAnnounce(subject, patch, 'app-update-prefs-changed', {
      autoCheckUpdate: autoCheckUpdate.value,
      updateCheckFrequency: updateFrequency.value,
    }, 'settings', '[app-updater] emit prefs failed:')

  function changeUpdatePreference<T>(row: SavedRow, subject: string, state: Ref<T>, value: T, patch: Parameters<typeof api.settings.patch>[0]): void {
    const previous = state.value
    state.value = value
    // Values set while loading are never written back.
    if (!core.loaded.value) return
    void saveChoice(row, () => announceUpdatePreferences(subject, patch), () => state.value === value, () => {
      state.value = previous
    })
  }

  function onAutoCheckUpdateChange(value: boolean): void {
    if (value === autoCheckUpdate.value) return
    if (!value && core.openMenu.value === 'frequency') core.openMenu.value = null
    changeUpdatePreference('autoCheckUpdate', 'autoCheckUpdate', autoCheckUpdate, value, { autoCheckUpdate: value })
  }

  function onFrequencySelect(value: string): void {
    core.openMenu.value = null
    if (!isFrequency(value) || value === updateFrequency.value) return
    changeUpdatePreference('updateFrequency', 'updateCheckFrequency', updateFrequency, value, { updateCheckFrequency: value })
  }

  /** The update preferences of the settings document, as loading found them. */
  function loadUpdatePreferences(document: Partial<AppSettings>): void {
    const settings = document as Record<string, unknown>
    const auto = settings.auto_check_update ?? settings.autoCheckUpdate
    if (typeof auto === 'boolean') autoCheckUpdate.value = auto
    const frequency = settings.update_check_frequency ?? settings.updateCheckFrequency
    if (isFrequency(frequency)) updateFrequency.value = frequency
  }

  async function askUpdater(): Promise<UpdateAvailablePayload | null> {
    const offer = await checkForUpdate()
    if (!offer) return null
    await closeResource(offer.rid).catch(() => {})
    return offer.version === '' ? null : { version: offer.version, body: offer.body }
  }

  async function onCheckUpdate(): Promise<void> {
    if (updateBusy.value) return
    updateFailure.value = null
    if (!core.insideShell) {
      updateStatus.value = 'unavailable'
      return
    }
    updateStatus.value = 'checking'
    updateDetail.value = ''
    let update: UpdateAvailablePayload | null
    try {
      update = await askUpdater()
    } catch (error) {
      console.error('[settings] check update failed:', error)
      updateStatus.value = 'error'
      updateFailure.value = { error }
      return
    }
    try {
      await api.settings.patch({ lastUpdateCheckAt: new Date().toISOString() })
    } catch (error) {
      console.error('[settings] mark update checked failed:', error)
    }
    if (!update) {
      updateStatus.value = 'latest'
      return
    }
    updateDetail.value = update.version
    updateStatus.value = 'available'
    core.host.updateAvailable(update)
    try {
      await api.events.announce('app-update-available', update)
    } catch (error) {
      console.error('[app-updater] emit available failed:', error)
    }
  }

  // ---- appearance ----
  const themeTabs = computed<Option[]>(() => [
    { value: 'system', label: core.text('theme.system', 'System') },
    { value: 'light', label: core.text('theme.light', 'Light') },
    { value: 'dark', label: core.text('theme.dark', 'Dark') },
  ])

  async function onThemeChange(value: string): Promise<void> {
    const previous = core.themePreference.value
    if (!value || value === previous) return
    core.themePreference.value = value
    core.host.themePreference(value)
    await saveChoice('theme', () => pickTheme(value, 'settings'), () => core.themePreference.value === value, () => {
      core.themePreference.value = previous
      core.host.themePreference(previous)
      applyThemePreference(previous)
    })
  }

  const langOptions: Option[] = LANGUAGE_MENU.map((entry) => ({ value: entry.code, label: entry.label }))
  const activeLangLabel = computed(() => languageLabel(core.language.value))

  async function onLangSelect(code: string): Promise<void> {
    core.openMenu.value = null
    const previous = core.language.value
    if (!code || code === previous) return
    core.applyLanguage(code)
    await saveChoice('language', () => pickLanguage(code, 'settings'), () => core.language.value === code, () => {
      core.applyLanguage(previous)
    })
  }

  // ---- task sounds (the stored record is the alerts module's) ----
  const sounds = readTaskSoundSettings()
  const geeSoundEnabled = ref(sounds.enabled)
  const successSoundId = ref<string>(sounds.successId)
  const failSoundId = ref<string>(sounds.failedId)
  const soundOptions = computed<Option[]>(() =>
    SOUND_THEME_IDS.map((id, index) => ({ value: id, label: core.text(`sound.title[${index}]`) || id })))
  const soundLabel = (id: string) => soundOptions.value.find((option) => option.value === id)?.label || id
  const activeSuccessSoundLabel = computed(() => soundLabel(successSoundId.value))
  const activeFailSoundLabel = computed(() => soundLabel(failSoundId.value))
  const successSoundUrl = computed(() => taskSoundFile(successSoundId.value, 'success'))
  const failSoundUrl = computed(() => taskSoundFile(failSoundId.value, 'failed'))
  const successSoundSource = playableSource(successSoundUrl)
  const failSoundSource = playableSource(failSoundUrl)

  function storeSounds(change: TaskSoundChange): void {
    const stored = writeTaskSoundSettings({
      enabled: geeSoundEnabled.value,
      successId: successSoundId.value,
      failedId: failSoundId.value,
      ...change,
    })
    geeSoundEnabled.value = stored.enabled
    successSoundId.value = stored.successId
    failSoundId.value = stored.failedId
  }

  function onGeeSoundEnabledChange(enabled: boolean): void {
    if (enabled === geeSoundEnabled.value) return
    geeSoundEnabled.value = enabled
    if (!enabled && (core.openMenu.value === 'successSound' || core.openMenu.value === 'failSound')) core.openMenu.value = null
    storeSounds({ enabled })
  }

  function onSuccessSoundSelect(id: string): void {
    core.openMenu.value = null
    if (id && id !== successSoundId.value) storeSounds({ successId: id })
  }

  function onFailSoundSelect(id: string): void {
    core.openMenu.value = null
    if (id && id !== failSoundId.value) storeSounds({ failedId: id })
  }

  const playSuccessSoundPreview = () => playTaskSound(successSoundId.value, 'success')
  const playFailSoundPreview = () => playTaskSound(failSoundId.value, 'failed')

  // ---- system notifications ----
  const systemNotificationEnabled = ref(readSystemNotificationSettings().enabled)
  const systemNotificationHint = ref('')
  const systemNotificationBusy = ref(false)

  function storeNotifications(enabled: boolean): void {
    systemNotificationEnabled.value = writeSystemNotificationSettings({ enabled }).enabled
  }

  async function onSystemNotificationEnabledChange(enabled: boolean): Promise<void> {
    if (systemNotificationBusy.value || enabled === systemNotificationEnabled.value) return
    systemNotificationHint.value = ''
    if (!enabled) {
      storeNotifications(false)
      return
    }
    systemNotificationBusy.value = true
    try {
      if (!core.insideShell) {
        storeNotifications(true)
        return
      }
      const allowed = await enableSystemNotifications({
        title: t('systemNotificationPreview.title') || 'Tessellar Studio',
        body: t('systemNotificationPreview.body') || '系统通知已开启。任务完成或失败时会在此提醒您。',
      })
      storeNotifications(allowed)
      if (!allowed) {
        systemNotificationHint.value = t('systemNotificationPermissionDenied')
          || '未能获得系统通知权限，请在桌面环境的通知设置中允许 Tessellar Studio 发送通知。'
      }
    } finally {
      systemNotificationBusy.value = false
    }
  }

  return {
    autoCheckUpdate, updateFrequency, updateStatus, updateDetail, updateBusy, updateStatusLabel, updateFailureDetails,
    updateFrequencyOptions, activeFrequencyLabel, onAutoCheckUpdateChange, onFrequencySelect, onCheckUpdate,
    loadUpdatePreferences,
    themeTabs, onThemeChange, langOptions, activeLangLabel, onLangSelect, saveFailedRow,
    geeSoundEnabled, successSoundId, failSoundId, soundOptions, activeSuccessSoundLabel, activeFailSoundLabel,
    successSoundUrl, failSoundUrl, successSoundSource, failSoundSource, onGeeSoundEnabledChange, onSuccessSoundSelect, onFailSoundSelect,
    playSuccessSoundPreview, playFailSoundPreview,
    systemNotificationEnabled, systemNotificationHint, systemNotificationBusy, onSystemNotificationEnabledChange,
  }
}

export type GeneralSettings = ReturnType<typeof useGeneralSettings>
