import { emit, listen, type EventHandler, type Unlisten } from '../shell/shell'
import type { OpenVqtPayload, ThemeChangedPayload, UpdateAvailablePayload, UpdatePrefsChangedPayload } from './app'
import type { CondaCreateFinishedPayload, CondaDeleteFinishedPayload, CondaInstallFinishedPayload } from './conda'
import type {
  GeeProjectCreateFinishedPayload,
  GeeProjectDeleteFinishedPayload,
  GeeProjectRegistrationUpdatedPayload,
  SetActiveGeeOrganizationResult,
} from './gee'
import type { CliLogPayload, CliProgressPayload, CliTaskLifecyclePayload } from './tasks'
import type { WelcomeEnvDownloadEvent, WelcomeEnvProgressEvent, WelcomeGcloudAuthFinishedEvent } from './welcome'

/** Events between windows: any window may send them, and every window, the sender included, hears them. */
export interface WindowEvents {
  'app-theme-changed': ThemeChangedPayload
  /** The language code is the whole payload. */
  'app-language-changed': string
  'app-update-available': UpdateAvailablePayload
  'app-update-prefs-changed': UpdatePrefsChangedPayload
}

/** Every named event the page hears, with the payload its sender gives it. */
export interface EventPayloads extends WindowEvents {
  'tessellar-open-vqt': OpenVqtPayload
  'cli-stream-log': CliLogPayload
  'cli-task-progress': CliProgressPayload
  'cli-task-lifecycle': CliTaskLifecyclePayload
  'conda-create-finished': CondaCreateFinishedPayload
  'conda-install-finished': CondaInstallFinishedPayload
  'conda-delete-finished': CondaDeleteFinishedPayload
  'gee-project-create-finished': GeeProjectCreateFinishedPayload
  'gee-project-delete-finished': GeeProjectDeleteFinishedPayload
  'gee-project-registration-updated': GeeProjectRegistrationUpdatedPayload
  'gee-active-organization-changed': SetActiveGeeOrganizationResult
  'welcome-env-progress': WelcomeEnvProgressEvent
  'welcome-env-download': WelcomeEnvDownloadEvent
  'welcome-gcloud-auth-finished': WelcomeGcloudAuthFinishedEvent
  /** Closing the main window while tasks run. */
  'app-quit-requested': { runningTasks: number }
}

export type EventName = keyof EventPayloads

/**
 * Subscribes to a named event. The payload is typed as its sender writes it; a handler that
 * must survive a missing or malformed payload still checks what it reads.
 */
export function on<K extends EventName>(event: K, handler: (payload: EventPayloads[K]) => void): Promise<Unlisten> {
  return listen(event, handler as EventHandler)
}

/** Sends an event between windows. */
export function announce<K extends keyof WindowEvents>(event: K, payload: WindowEvents[K]): Promise<void> {
  return emit(event, payload)
}
