import { computed, onBeforeUnmount, ref } from 'vue'
import { api } from '../api'
import { trimmedOrNull } from '../gee/project-list-rules'
import { isInsideShell, openUrl, type Unlisten } from '../shell/shell'
import { toolchainMissing } from './toolchain-setup'

// `noToolchain`: the sign-in failed because the Google Cloud tool is not installed.
export type LoginState = 'idle' | 'starting' | 'waiting' | 'success' | 'failed' | 'noToolchain'

const LOGIN_CHECK_MS = 2_500
const PREVIEW_LOGIN_MS = 900

/**
 * The projects page's Google sign-in: the browser page opened from the core's address, then the
 * finishing event or a periodic check, whichever says first that the user is signed in.
 * `signedIn` runs once the sign-in succeeded (in the preview, after a short pause).
 */
export function useGcloudSignIn(signedIn: () => void) {
  const insideShell = isInsideShell()
  const loginState = ref<LoginState>('idle')
  const authUrl = ref<string | null>(null)
  const loginBusy = computed(() => loginState.value === 'starting' || loginState.value === 'waiting')
  let loginTimer: ReturnType<typeof setInterval> | null = null
  let unlistenLoginFinished: Unlisten | null = null
  let destroyed = false

  function stopLoginTimer(): void {
    if (loginTimer !== null) clearInterval(loginTimer)
    loginTimer = null
  }

  /** What an account detection found: a sign-in is done, or an earlier one no longer holds. */
  function confirm(loggedIn: boolean): void {
    if (loggedIn) {
      loginState.value = 'success'
      stopLoginTimer()
    } else if (loginState.value === 'success') {
      loginState.value = 'idle'
    }
  }

  function loginSucceeded(): void {
    loginState.value = 'success'
    stopLoginTimer()
    signedIn()
  }

  /** A sign-in that could not go on: for want of the toolchain, or for any other reason. */
  async function fail(): Promise<void> {
    stopLoginTimer()
    loginState.value = (await toolchainMissing()) ? 'noToolchain' : 'failed'
  }

  async function checkLogin(silent: boolean): Promise<void> {
    try {
      if ((await api.welcome.checkGcloudLogin())?.loggedIn === true) loginSucceeded()
    } catch (error) {
      console.error('[checkGcloudLogin]', error)
      if (!silent) await fail()
    }
  }

  async function startLogin(): Promise<void> {
    if (loginBusy.value) return
    loginState.value = 'starting'
    if (!insideShell) {
      setTimeout(loginSucceeded, PREVIEW_LOGIN_MS)
      return
    }
    try {
      if (!unlistenLoginFinished) {
        const unlisten = await api.events.on('welcome-gcloud-auth-finished', (payload) => {
          if (payload?.success === true) loginSucceeded()
          else {
            console.warn('[gcloudLogin]', payload?.message)
            loginState.value = 'failed'
            stopLoginTimer()
          }
        })
        if (destroyed) unlisten()
        else unlistenLoginFinished = unlisten
      }
      authUrl.value = trimmedOrNull((await api.welcome.startGcloudLogin())?.authUrl)
      if (authUrl.value) await openUrl(authUrl.value)
      loginState.value = 'waiting'
      stopLoginTimer()
      loginTimer = setInterval(() => void checkLogin(true), LOGIN_CHECK_MS)
    } catch (error) {
      console.error('[startGcloudLogin]', error)
      await fail()
    }
  }

  async function refreshLogin(): Promise<void> {
    if (loginState.value === 'waiting' && authUrl.value) await openUrl(authUrl.value).catch(() => {})
    await checkLogin(false)
  }

  onBeforeUnmount(() => {
    destroyed = true
    stopLoginTimer()
    unlistenLoginFinished?.()
  })

  return { loginState, loginBusy, confirm, startLogin, refreshLogin }
}
