import type { WelcomeEnvInitResult, WelcomeGcloudLoginStart, WelcomeGcloudLoginStatus } from '../welcome'
import { send } from './events'

/** Waits of the preview's toolchain installation and sign-in; page tests run them on Playwright's clock. */
export const PREVIEW_WELCOME_TIMINGS = { reportMs: 400, signInMs: 900 }

/** The reports an installation would send, one every `reportMs`; the last one finds the toolchain. */
const BOOTSTRAP_REPORTS: readonly number[] = [0.15, 0.35, 0.45, 0.55, 0.9, 1]

// The pending end of the preview's sign-in.
let signInEnd: ReturnType<typeof setTimeout> | undefined

const pause = (ms: number) => new Promise<void>((done) => setTimeout(done, ms))

// Nothing is installed and nobody signs in for real: the installation only reports its stages,
// the browser sign-in ends on its own after a pause, and a check never finds anyone signed in.
export const previewWelcome = {
  async ensureEnvironment(): Promise<WelcomeEnvInitResult> {
    for (const [index, progress] of BOOTSTRAP_REPORTS.entries()) {
      await pause(PREVIEW_WELCOME_TIMINGS.reportMs)
      send('welcome-env-progress', { progress, message: '', isEnvExists: index === BOOTSTRAP_REPORTS.length - 1 })
    }
    return { isEnvExists: true, alreadyInstalled: false, progress: 1, message: '', dataDir: '', gcloudPath: null, pythonPath: null }
  },
  async checkGcloudLogin(): Promise<WelcomeGcloudLoginStatus> {
    return { loggedIn: false, message: '' }
  },
  async startGcloudLogin(): Promise<WelcomeGcloudLoginStart> {
    signInEnd = setTimeout(() => send('welcome-gcloud-auth-finished', { success: true, message: '' }), PREVIEW_WELCOME_TIMINGS.signInMs)
    return { authUrl: '' }
  },
  /** A cancelled sign-in never ends on its own. */
  async cancelGcloudLogin(): Promise<null> {
    clearTimeout(signInEnd)
    return null
  },
}
