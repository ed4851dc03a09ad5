import { computed, onBeforeUnmount, ref } from 'vue'
import { api } from '../api'
import { failureDetails } from '../bridge/describe-error'
import { trimmedOrNull } from '../gee/project-list-rules'
import { openLink } from '../links/link-opening'
import { isInsideShell, type Unlisten } from '../shell/shell'
import { signInFailure, type SignInFailure } from '../welcome/sign-in-failure'
import { toolchainMissing } from './toolchain-setup'

// `noToolchain`: the sign-in failed because the Google Cloud tool is not installed.
export type LoginState = 'idle' | 'starting' | 'waiting' | 'success' | 'failed' | 'noToolchain'

const LOGIN_CHECK_MS = 2_500
const PREVIEW_LOGIN_MS = 900

/**
 * The projects page's Google sign-in: the browser page opened from the core's address (shown to
 * copy where the desktop cannot open it), then the finishing event or a periodic check, one at a
 * time, whichever says first that the user is signed in. `signedIn` runs once the sign-in
 * succeeded (in the preview, after a short pause). `failure` says why the last one did not.
 */
export function useGcloudSignIn(signedIn: () => void) {
  const insideShell = isInsideShell()
  const loginState = ref<LoginState>('idle')
  const authUrl = ref<string | null>(null)
  const addressNotOpened = ref(false)
  const failure = ref<SignInFailure | null>(null)
  const cancelled = ref(false)
  let checking: Promise<void> | null = null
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

  /** A sign-in that could not go on: for want of the toolchain, or for the core's `reason`. */
  async function fail(reason: string): Promise<void> {
    stopLoginTimer()
    addressNotOpened.value = false
    failure.value = signInFailure(reason)
    loginState.value = failure.value.kind === 'toolMissing' || (await toolchainMissing()) ? 'noToolchain' : 'failed'
  }

  function cancelledByUser(): void {
    stopLoginTimer()
    addressNotOpened.value = false
    cancelled.value = true
    loginState.value = 'idle'
  }

  function checkLogin(silent: boolean): Promise<void> {
    checking ??= runCheck(silent).finally(() => {
      checking = null
    })
    return checking
  }

  async function runCheck(silent: boolean): Promise<void> {
    try {
      if ((await api.welcome.checkGcloudLogin())?.loggedIn === true) loginSucceeded()
    } catch (error) {
      console.error('[checkGcloudLogin]', error)
      if (!silent) await fail(failureDetails(error))
    }
  }

  async function startLogin(): Promise<void> {
    if (loginBusy.value) return
    loginState.value = 'starting'
    failure.value = null
    cancelled.value = false
    addressNotOpened.value = false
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
            const outcome = signInFailure(typeof payload?.message === 'string' ? payload.message : '')
            if (outcome.kind === 'cancelled') cancelledByUser()
            else void fail(outcome.details)
          }
        })
        if (destroyed) unlisten()
        else unlistenLoginFinished = unlisten
      }
      authUrl.value = trimmedOrNull((await api.welcome.startGcloudLogin())?.authUrl)
    } catch (error) {
      console.error('[startGcloudLogin]', error)
      await fail(failureDetails(error))
      return
    }
    await openAddress()
    if (loginState.value !== 'starting') return
    loginState.value = 'waiting'
    stopLoginTimer()
    loginTimer = setInterval(() => void checkLogin(true), LOGIN_CHECK_MS)
  }

  /** Asks the desktop to open the address; where it cannot, the page shows the address. */
  async function openAddress(): Promise<void> {
    if (!authUrl.value) return
    addressNotOpened.value = (await openLink(authUrl.value, 'sign-in')) !== null
  }

  async function refreshLogin(): Promise<void> {
    if (loginState.value === 'waiting') await openAddress()
    await checkLogin(false)
  }

  /** Ends the waiting sign-in's gcloud, so a new sign-in can start. */
  async function cancelLogin(): Promise<void> {
    if (loginState.value !== 'waiting') return
    try {
      await api.welcome.cancelGcloudLogin()
      cancelledByUser()
    } catch (error) {
      console.error('[cancelGcloudLogin]', error)
    }
  }

  onBeforeUnmount(() => {
    destroyed = true
    stopLoginTimer()
    unlistenLoginFinished?.()
  })

  return {
    loginState, loginBusy, authUrl, addressNotOpened, failure, cancelled,
    confirm, startLogin, refreshLogin, openAddress, cancelLogin,
  }
}
