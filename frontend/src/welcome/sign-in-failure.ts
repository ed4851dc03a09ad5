import { failureDetails, reasonOf } from '../bridge/describe-error'

/**
 * Why a Google sign-in did not finish, read from the core's words: its refusal of the start, or
 * the message of "welcome-gcloud-auth-finished", which ends with gcloud's own error line. Every
 * view that signs in (the welcome step, the projects page, Settings › Google Cloud) tells the
 * kind in the user's language and keeps the core's words behind the details toggle.
 */
export type SignInFailureKind =
  | 'cancelled'
  | 'consentRefused'
  | 'toolMissing'
  | 'network'
  | 'noBrowser'
  | 'timedOut'
  | 'busy'
  | 'rejected'
  | 'noCredentials'
  | 'other'

// First match wins: gcloud's error line can name a network failure inside a refusal.
const MARKERS: ReadonlyArray<readonly [SignInFailureKind, RegExp]> = [
  ['cancelled', /已取消 Google 登录/],
  ['toolMissing', /未找到 gcloud|未找到 Python 沙箱|未找到 micromamba/],
  ['busy', /已有 Google 登录流程正在进行|Google 退出进行中/],
  ['noBrowser', /无法打开浏览器/],
  ['timedOut', /未在时限内完成|授权链接超时/],
  ['consentRefused', /missing_code|access_denied|consent/i],
  [
    'network',
    /Max retries exceeded|NewConnectionError|NameResolutionError|Failed to establish a new connection|Connection (refused|reset|aborted)|Network is unreachable|Temporary failure in name resolution|Name or service not known|timed out|网络失败/i,
  ],
  ['rejected', /invalid_grant|invalid_client|unauthorized_client|invalid_request/],
  ['noCredentials', /未检测到有效 ADC/],
]

export function signInFailureKind(reason: string): SignInFailureKind {
  return MARKERS.find(([, marker]) => marker.test(reason))?.[0] ?? 'other'
}

/** The catalogue path of a kind's sentence. */
export const signInFailureText = (kind: SignInFailureKind) => `signIn.failure.${kind}`

/** What one failed sign-in shows: its kind, and the core's words behind the details toggle, each line once. */
export interface SignInFailure {
  kind: SignInFailureKind
  details: string
}

/** A refusal, thrown value or the core's message, told by its kind. */
export function signInFailure(error: unknown): SignInFailure {
  return { kind: signInFailureKind(reasonOf(error)), details: failureDetails(error) }
}
