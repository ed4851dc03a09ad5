/** The Google sign-in step's states and what each shows; no page needed. */

export type SignInStatus = 'idle' | 'starting' | 'waiting' | 'success' | 'failed'

export interface SignInState {
  status: SignInStatus
  /** Done by "explore first" rather than by signing in. */
  skipped: boolean
}

export type SignInEvent =
  /** The primary button: start, or try again. */
  | 'press'
  /** The core answered with the address and the browser page is open. */
  | 'opened'
  /** The core refused or failed, or the browser could not be opened. */
  | 'startFailed'
  /** A check or the finished event found the user signed in. */
  | 'signedIn'
  /** The finished event without success. */
  | 'authFailed'
  /** The check of "refresh status" failed. */
  | 'checkFailed'
  /** The user cancelled the sign-in under way. */
  | 'cancelled'
  | 'skip'
  /** The step became active again. */
  | 'reentered'
  /** On re-entry, the check did not confirm the earlier sign-in. */
  | 'notConfirmed'

export const INITIAL_SIGN_IN: SignInState = { status: 'idle', skipped: false }

export const isBusy = (status: SignInStatus) => status === 'starting' || status === 'waiting'

/**
 * The next state. A done step without controls is never left behind: one the user skipped, or
 * whose sign-in is no longer confirmed, returns to idle when the user comes back to it.
 */
export function signInStep(state: SignInState, event: SignInEvent): SignInState {
  const { status } = state
  switch (event) {
    case 'press':
      return isBusy(status) || status === 'success' ? state : { status: 'starting', skipped: false }
    case 'opened':
      return status === 'starting' ? { status: 'waiting', skipped: false } : state
    case 'startFailed':
      return status === 'starting' ? { status: 'failed', skipped: false } : state
    case 'signedIn':
      return { status: 'success', skipped: false }
    case 'authFailed':
      return { status: 'failed', skipped: false }
    case 'cancelled':
      return isBusy(status) ? INITIAL_SIGN_IN : state
    case 'checkFailed':
      return status === 'waiting' || status === 'failed' ? { status: 'failed', skipped: false } : state
    case 'skip':
      return status === 'success' ? state : { status: 'success', skipped: true }
    case 'reentered':
      return state.skipped ? INITIAL_SIGN_IN : state
    case 'notConfirmed':
      return status === 'success' && !state.skipped ? INITIAL_SIGN_IN : state
  }
}

export interface SignInView {
  title: string
  description: string
  primaryLabel: string
  busy: boolean
  showActions: boolean
  showRefresh: boolean
}

/**
 * What the step shows in a state; `text` reads the welcome table by key path. A failure has no
 * description: the failure notice beneath tells it.
 */
export function signInView(state: SignInState, text: (path: string) => string): SignInView {
  const { status } = state
  const busy = isBusy(status)
  const copy = (() => {
    if (status === 'failed') return { title: text('login[3].error_title'), description: '' }
    if (status === 'success' && state.skipped) return { title: text('loginSkipped.title'), description: text('loginSkipped.description') }
    const entry = status === 'success' ? 2 : busy ? 1 : 0
    return { title: text(`login[${entry}].title`), description: text(`login[${entry}].description`) }
  })()
  return {
    ...copy,
    primaryLabel: text(status === 'failed' ? 'loginActions.retry' : busy ? 'loginActions.waiting' : 'loginActions.start'),
    busy,
    showActions: status !== 'success',
    showRefresh: status === 'waiting' || status === 'failed',
  }
}
