import { bridgeClient } from '../bridge/bridge-client'
import { callCommand } from '../bridge/call-command'

export interface WelcomeEnvInitResult {
  isEnvExists: boolean
  alreadyInstalled: boolean
  progress: number
  message: string
  dataDir: string
  gcloudPath: string | null
  pythonPath: string | null
}

export interface WelcomeGcloudLoginStatus {
  loggedIn: boolean
  message: string
}

export interface WelcomeGcloudLoginStart {
  authUrl: string
}

/** "welcome-env-progress": one stage of the toolchain installation. */
export interface WelcomeEnvProgressEvent {
  progress: number
  message: string
  isEnvExists: boolean
}

/**
 * "welcome-env-download": the bytes of the toolchain download under way, about once a second,
 * and the whole seconds since the last of them arrived (0 while they flow).
 */
export interface WelcomeEnvDownloadEvent {
  receivedBytes: number
  bytesPerSecond: number
  stalledSeconds: number
}

/** "welcome-gcloud-auth-finished": the end of a browser sign-in. */
export interface WelcomeGcloudAuthFinishedEvent {
  success: boolean
  message: string
}

export const welcome = {
  checkEnvironment: () => callCommand<WelcomeEnvInitResult>(() => bridgeClient.checkWelcomeEnvironment()),
  ensureEnvironment: () => callCommand<WelcomeEnvInitResult>(() => bridgeClient.ensureWelcomeEnvironmentCmd()),
  cancelDownload: () => callCommand<null>(() => bridgeClient.cancelWelcomeEnvironmentDownloadCmd()),
  verifyEnvironment: () => callCommand<null>(() => bridgeClient.verifyWelcomeEnvironmentCmd()),
  checkGcloudLogin: () => callCommand<WelcomeGcloudLoginStatus>(() => bridgeClient.checkWelcomeGcloudLogin()),
  startGcloudLogin: () => callCommand<WelcomeGcloudLoginStart>(() => bridgeClient.startWelcomeGcloudLogin()),
  cancelGcloudLogin: () => callCommand<null>(() => bridgeClient.cancelWelcomeGcloudLogin()),
}
