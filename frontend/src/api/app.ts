import { bridgeClient } from '../bridge/bridge-client'
import { callCommand } from '../bridge/call-command'

/** The start-up snapshot of a window (`get_startup_context`). */
export interface InitPayload {
  version: string
  theme: string
  systemTheme: string
  resolvedTheme: string
  language: string
  welcomeCompleted: boolean
}

/** "app-theme-changed": sent by the core and by the window where the user picked a theme. */
export interface ThemeChangedPayload {
  preference: string
  systemTheme: string
  resolvedTheme: string
}

/** "tessellar-open-vqt": template files newly queued for the running application. */
export interface OpenVqtPayload {
  paths: string[]
}

/** "app-update-available": an update one window found, for the main window's toast. */
export interface UpdateAvailablePayload {
  version: string
  body: string
}

/** "app-update-prefs-changed": the update preferences the settings window saved. */
export interface UpdatePrefsChangedPayload {
  autoCheckUpdate: boolean
  updateCheckFrequency: string
}

export const app = {
  getStartupContext: () => callCommand<InitPayload>(() => bridgeClient.getStartupContext()),
  getVersion: () => callCommand<string>(() => bridgeClient.getAppVersion()),
  takePendingOpenVqtPaths: () => callCommand<string[]>(() => bridgeClient.takePendingOpenVqtPaths()),
  showSystemNotification: (title: string, body: string) =>
    callCommand<null>(() => bridgeClient.showSystemNotification(title, body)),
}
