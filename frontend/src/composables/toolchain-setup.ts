import { onBeforeUnmount, ref } from 'vue'
import { api } from '../api'
import { reasonOf } from '../bridge/describe-error'
import { isInsideShell, type Unlisten } from '../shell/shell'
import { progressPercent, reportOfEvent } from '../welcome/bootstrap'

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

export type ToolchainInstallState = 'idle' | 'installing' | 'ready' | 'failed'

/** The private toolchain installed from a view, with the core's progress and its reason on failure. */
export function useToolchainInstall() {
  const state = ref<ToolchainInstallState>('idle')
  const percent = ref(0)
  const reason = ref('')
  let unlisten: Unlisten | null = null
  let unmounted = false

  function stopListening(): void {
    unlisten?.()
    unlisten = null
  }

  /** Follows the core's progress reports, which any toolchain installation sends. */
  async function followProgress(): Promise<void> {
    if (unlisten) return
    try {
      const stop = await api.events.on('welcome-env-progress', (payload) => {
        percent.value = progressPercent(reportOfEvent(payload).progress)
      })
      if (unmounted) stop()
      else unlisten = stop
    } catch (error) {
      console.warn('[toolchain] listen welcome-env-progress failed:', error)
    }
  }

  /** Installs the toolchain; true once it is ready. */
  async function install(): Promise<boolean> {
    if (state.value === 'installing') return false
    state.value = 'installing'
    percent.value = 0
    reason.value = ''
    await followProgress()
    try {
      await api.welcome.ensureEnvironment()
      state.value = 'ready'
      percent.value = 100
      return true
    } catch (error) {
      console.error('[toolchain] install failed:', error)
      reason.value = reasonOf(error)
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

  return { state, percent, reason, install, followProgress, stopListening }
}
