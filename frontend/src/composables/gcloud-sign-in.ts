import { computed, onBeforeUnmount, ref } from 'vue'
import { api } from '../api'
import { trimmedOrNull } from '../gee/project-list-rules'
import { isInsideShell, type Unlisten } from '../shell/shell'
import type { SignInFailure } from '../welcome/sign-in-failure'
import { oneCheckAtATime, useSignInAttempt } from '../welcome/sign-in-attempt'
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
  const attempt = useSignInAttempt('gcloudLogin')
  const { authUrl, addressNotOpened, failure, cancelled, openAddress } = attempt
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

  /** A sign-in that could not go on: for want of the toolchain, or for the kind it failed by. */
  async function fail(told: SignInFailure): Promise<void> {
    stopLoginTimer()
    loginState.value = told.kind === 'toolMissing' || (await toolchainMissing()) ? 'noToolchain' : 'failed'
  }

  function cancelledByUser(): void {
    stopLoginTimer()
    loginState.value = 'idle'
  }

  const checkLogin = oneCheckAtATime(async (silent) => {
    try {
      if ((await api.welcome.checkGcloudLogin())?.loggedIn === true) loginSucceeded()
    } catch (error) {
      console.error('[checkGcloudLogin]', error)
      if (!silent()) await fail(attempt.failed(error))
    }
  })

  async function startLogin(): Promise<void> {
    if (loginBusy.value) return
    loginState.value = 'starting'
    attempt.begin()
    if (!insideShell) {
      setTimeout(loginSucceeded, PREVIEW_LOGIN_MS)
      return
    }
    try {
      if (!unlistenLoginFinished) {
        const unlisten = await api.events.on('welcome-gcloud-auth-finished', (payload) => {
          const outcome = attempt.finished(payload)
          if (outcome === 'signedIn') loginSucceeded()
          else if (outcome === 'cancelled') cancelledByUser()
          else if (failure.value) void fail(failure.value)
        })
        if (destroyed) unlisten()
        else unlistenLoginFinished = unlisten
      }
      authUrl.value = trimmedOrNull((await api.welcome.startGcloudLogin())?.authUrl)
    } catch (error) {
      console.error('[startGcloudLogin]', error)
      await fail(attempt.failed(error))
      return
    }
    await openAddress()
    if (loginState.value !== 'starting') return
    loginState.value = 'waiting'
    stopLoginTimer()
    loginTimer = setInterval(() => void checkLogin(true), LOGIN_CHECK_MS)
  }

  async function refreshLogin(): Promise<void> {
    if (loginState.value === 'waiting') await openAddress()
    await checkLogin(false)
  }

  /** Ends the waiting sign-in's gcloud, so a new sign-in can start. */
  async function cancelLogin(): Promise<void> {
    if (loginState.value === 'waiting' && (await attempt.cancel())) cancelledByUser()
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
