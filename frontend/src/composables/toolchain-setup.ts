import { onBeforeUnmount, ref } from 'vue'
import { api, type EventPayloads, type WelcomeEnvDownloadEvent } from '../api'
import { isInsideShell, type Unlisten } from '../shell/shell'
import { progressPercent, reportOfEvent } from '../welcome/bootstrap'
import { useFailure } from './failure'
import { useViewTexts } from './view-texts'

/**
 * Whether the private toolchain (micromamba, its Python, the Google Cloud tool) is known to be
 * missing. A check that fails answers false: the command that needs the toolchain then says why.
 */
export async function toolchainMissing(): Promise<boolean> {
  if (!isInsideShell()) return false
  try {
    return (await api.welcome.checkEnvironment())?.isEnvExists === false
  } catch (error) {
    console.warn('[toolchain] check failed:', error)
    return false
  }
}

/** Ends the toolchain download under way; the installation then fails, telling it was cancelled. */
export async function cancelToolchainDownload(): Promise<void> {
  try {
    await api.welcome.cancelDownload()
  } catch (error) {
    console.error('[toolchain] cancel download failed:', error)
  }
}

export type ToolchainInstallState = 'idle' | 'installing' | 'ready' | 'failed'

/** The private toolchain installed from a view, with the core's progress, and its failure when it fails. */
export function useToolchainInstall() {
  const state = ref<ToolchainInstallState>('idle')
  const percent = ref(0)
  const { text } = useViewTexts()
  const failure = useFailure(() => text('toolchain.installFailed'))
  // The download under way, from its first report of bytes until the next stage begins.
  const download = ref<WelcomeEnvDownloadEvent | null>(null)
  let unlisten: Unlisten[] = []
  let unmounted = false

  function stopListening(): void {
    unlisten.forEach((stop) => stop())
    unlisten = []
    download.value = null
  }

  async function listen<K extends 'welcome-env-progress' | 'welcome-env-download'>(
    event: K,
    handler: (payload: EventPayloads[K]) => void,
  ): Promise<void> {
    try {
      const stop = await api.events.on(event, handler)
      if (unmounted) stop()
      else unlisten.push(stop)
    } catch (error) {
      console.warn(`[toolchain] listen ${event} failed:`, error)
    }
  }

  /** Follows the core's reports, which any toolchain installation sends. */
  async function followProgress(): Promise<void> {
    if (unlisten.length > 0) return
    await listen('welcome-env-progress', (payload) => {
      download.value = null
      percent.value = progressPercent(reportOfEvent(payload).progress)
    })
    await listen('welcome-env-download', (payload) => {
      download.value = payload
    })
  }

  /** Installs the toolchain; true once it is ready. */
  async function install(): Promise<boolean> {
    if (state.value === 'installing') return false
    state.value = 'installing'
    percent.value = 0
    failure.clear()
    await followProgress()
    try {
      await api.welcome.ensureEnvironment()
      state.value = 'ready'
      percent.value = 100
      return true
    } catch (error) {
      console.error('[toolchain] install failed:', error)
      failure.fail(error)
      state.value = 'failed'
      return false
    } finally {
      stopListening()
    }
  }

  onBeforeUnmount(() => {
    unmounted = true
    stopListening()
  })

  return { state, percent, notice: failure.notice, download, install, followProgress, stopListening }
}
