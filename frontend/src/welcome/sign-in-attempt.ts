import { ref } from 'vue'
import { api, type WelcomeGcloudAuthFinishedEvent } from '../api'
import { openLink } from '../links/link-opening'
import { signInFailure, type SignInFailure } from './sign-in-failure'

/** How a browser sign-in ended, as "welcome-gcloud-auth-finished" tells it. */
export type SignInOutcome = 'signedIn' | 'cancelled' | 'failed'

/**
 * What every page that signs in to Google keeps of its last attempt: why it failed, whether the
 * user cancelled it, and its address when the desktop could not open it (the page then shows it
 * to copy). Each page keeps its own steps; `source` names it in the log.
 */
export function useSignInAttempt(source: string) {
  const failure = ref<SignInFailure | null>(null)
  const cancelled = ref(false)
  const cancelling = ref(false)
  const authUrl = ref<string | null>(null)
  const addressNotOpened = ref(false)

  function markCancelled(): void {
    addressNotOpened.value = false
    cancelled.value = true
  }

  /** A new attempt: what the last one said goes. */
  function begin(): void {
    failure.value = null
    cancelled.value = false
    addressNotOpened.value = false
  }

  /** Asks the desktop to open the address (the one given, else the attempt's). */
  async function openAddress(url: string | null = authUrl.value): Promise<void> {
    authUrl.value = url
    if (!url) return
    addressNotOpened.value = (await openLink(url, 'sign-in')) !== null
  }

  /** The attempt could not go on; answers the failure to tell. */
  function failed(error: unknown): SignInFailure {
    addressNotOpened.value = false
    failure.value = signInFailure(error)
    return failure.value
  }

  /** Ends the waiting sign-in's gcloud, its port free for a new one; answers whether it ended. */
  async function cancel(): Promise<boolean> {
    if (cancelling.value) return false
    cancelling.value = true
    try {
      await api.welcome.cancelGcloudLogin()
      markCancelled()
      return true
    } catch (error) {
      console.error(`[${source}] cancel google login failed:`, error)
      return false
    } finally {
      cancelling.value = false
    }
  }

  /** The end of the browser sign-in: a failure is kept to tell, a cancel is noted. */
  function finished(payload: Partial<WelcomeGcloudAuthFinishedEvent> | null | undefined): SignInOutcome {
    addressNotOpened.value = false
    if (payload?.success === true) return 'signedIn'
    if (payload?.message) console.warn(`[${source}] gcloud auth finished:`, payload.message)
    const outcome = signInFailure(typeof payload?.message === 'string' ? payload.message : '')
    if (outcome.kind === 'cancelled') {
      markCancelled()
      return 'cancelled'
    }
    failure.value = outcome
    return 'failed'
  }

  return { failure, cancelled, cancelling, authUrl, addressNotOpened, begin, openAddress, failed, cancel, finished }
}

/**
 * One check at a time: a call while one runs joins it rather than starting a second gcloud. The
 * check tells its failure when any caller asked, so a Refresh that joins a silent poll still
 * shows why it failed.
 */
export function oneCheckAtATime<T>(run: (silent: () => boolean) => Promise<T>): (silent: boolean) => Promise<T> {
  let running: Promise<T> | null = null
  let told = false
  return (silent) => {
    if (!silent) told = true
    running ??= run(() => !told).finally(() => {
      running = null
      told = false
    })
    return running
  }
}
