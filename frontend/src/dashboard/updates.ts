// The workspace's update check: the automatic probe at mount and every hour, the toast that
// offers an update, and its installation.
import { computed, ref, type Ref } from 'vue'
import { api } from '../api'
import { fillPlaceholders, textAt, type TextCatalogue } from '../i18n/text-tables'
import {
  checkForUpdate,
  closeResource,
  downloadAndInstallUpdate,
  isInsideShell,
  restartProcess,
  type UpdateOffer,
} from '../shell/shell'
import {
  createDownloadMeter,
  DEFAULT_UPDATE_PREFS,
  isUpdateCheckDue,
  mergeUpdatePrefs,
  UPDATE_CHECK_INTERVAL_MS,
  type UpdatePrefs,
} from './update-check'

export interface UpdateCheckOptions {
  texts: Ref<TextCatalogue>
  /** A background job runs: installing would restart the application under it. */
  jobRunning: Ref<boolean>
  intervalMs?: number
  now?: () => Date
}

export function useUpdateCheck(options: UpdateCheckOptions) {
  const { texts, jobRunning } = options
  const now = options.now ?? (() => new Date())
  const toastVisible = ref(false)
  const version = ref('')
  const installing = ref(false)
  const progress = ref(0)
  const error = ref('')
  const prefs = ref<UpdatePrefs>({ ...DEFAULT_UPDATE_PREFS })
  let probing = false
  let timer: ReturnType<typeof setInterval> | null = null

  const text = (path: string, fallback = '') => textAt(texts.value, path) ?? fallback

  const message = computed(() => fillPlaceholders(text('settings.updateToastMessage'), { version: version.value }))
  const status = computed(() => {
    if (error.value) return error.value
    if (installing.value) {
      return progress.value >= 100
        ? text('settings.updateInstalling')
        : fillPlaceholders(text('settings.updateDownloading'), { version: version.value, progress: progress.value })
    }
    if (jobRunning.value) return text('settings.updateInstallBlocked')
    return ''
  })

  function show(offered: unknown): void {
    if (typeof offered !== 'string' || offered === '') return
    version.value = offered
    installing.value = false
    progress.value = 0
    error.value = ''
    toastVisible.value = true
  }

  function later(): void {
    if (installing.value) return
    toastVisible.value = false
    version.value = ''
    error.value = ''
  }

  async function loadPrefs(): Promise<void> {
    try {
      prefs.value = mergeUpdatePrefs(prefs.value, await api.settings.get())
    } catch (failure) {
      console.error('[dashboard] load update prefs failed:', failure)
    }
  }

  /** Asks the updater for an offer and releases its handle; none when it offers an empty version. */
  async function askForUpdate(): Promise<UpdateOffer | null> {
    const offer = await checkForUpdate()
    if (!offer) return null
    await closeResource(offer.rid).catch(() => {})
    return offer.version === '' ? null : offer
  }

  /** Silent: an updater failure shows and records nothing. */
  async function probe(): Promise<void> {
    if (probing) return
    probing = true
    try {
      let offer: UpdateOffer | null
      try {
        offer = await askForUpdate()
      } catch {
        return
      }
      const checkedAt = now().toISOString()
      try {
        await api.settings.patch({ lastUpdateCheckAt: checkedAt })
        prefs.value = { ...prefs.value, lastUpdateCheckAt: checkedAt }
      } catch (failure) {
        console.error('[dashboard] mark update checked failed:', failure)
      }
      if (offer) show(offer.version)
    } finally {
      probing = false
    }
  }

  async function autoCheck(): Promise<void> {
    if (prefs.value.autoCheckUpdate && isUpdateCheckDue(prefs.value, now().getTime())) await probe()
  }

  function onPrefsChanged(payload: unknown): Promise<void> {
    const record = payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {}
    prefs.value = mergeUpdatePrefs(prefs.value, {
      autoCheckUpdate: record.autoCheckUpdate,
      updateCheckFrequency: record.updateCheckFrequency,
    })
    return autoCheck()
  }

  async function install(): Promise<void> {
    if (!isInsideShell() || installing.value || jobRunning.value) return
    installing.value = true
    progress.value = 0
    error.value = ''
    try {
      const offer = await checkForUpdate()
      if (!offer || offer.version === '') {
        installing.value = false
        toastVisible.value = false
        return
      }
      version.value = offer.version
      const meter = createDownloadMeter()
      await downloadAndInstallUpdate(offer.rid, (event) => {
        progress.value = meter.apply(event)
      })
      await restartProcess()
    } catch (failure) {
      console.error('[dashboard] install update failed:', failure)
      error.value = text('settings.updateInstallFailed') || text('settings.updateFailed')
      installing.value = false
    }
  }

  /** Loads the preferences, runs the automatic check and repeats it every hour; the preview has no updater. */
  async function start(): Promise<void> {
    if (!isInsideShell()) return
    await loadPrefs()
    void autoCheck()
    timer = setInterval(() => void autoCheck(), options.intervalMs ?? UPDATE_CHECK_INTERVAL_MS)
  }

  function stop(): void {
    if (timer) clearInterval(timer)
    timer = null
  }

  return {
    toastVisible, version, installing, progress, error, prefs, message, status,
    show, later, install, probe, autoCheck, onPrefsChanged, start, stop,
  }
}
