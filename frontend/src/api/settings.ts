import { bridgeClient } from '../bridge/bridge-client'
import { callCommand } from '../bridge/call-command'

// The settings document keeps snake_case keys, except inside the organisation entries; the
// patch has camelCase keys at its top level and the document's own keys inside its sections.

export interface WindowPosition {
  x: number
  y: number
}

export interface CondaConfig {
  auto_activate: boolean
  default_environment: string
}

export interface GCloudOrganizationEntry {
  organizationId: string
  displayName: string
  directoryCustomerId: string
  canCreateProjects: boolean
}

export interface GCloudConfig {
  executable_path: string
  current_project: string
  active_account: string
  username: string
  organization_id: string
  organization_display_name: string
  organization_directory_customer_id: string
  organizations: GCloudOrganizationEntry[]
}

export interface AppSettings {
  theme: string
  language: string
  welcome_completed: boolean
  last_position: WindowPosition | null
  conda: CondaConfig
  gcloud: GCloudConfig
  auto_check_update: boolean
  update_check_frequency: string
  last_update_check_at: string | null
}

/** Only the keys present change; each section is sent whole. */
export interface SettingsPatch {
  theme?: string
  language?: string
  welcomeCompleted?: boolean
  lastPosition?: WindowPosition
  clearLastPosition?: boolean
  conda?: CondaConfig
  gcloud?: GCloudConfig
  autoCheckUpdate?: boolean
  updateCheckFrequency?: string
  lastUpdateCheckAt?: string
}

export const settings = {
  /** None where there is no settings document: the preview has none. */
  get: () => callCommand<AppSettings | null>(() => bridgeClient.getSettings()),
  /** Answers the whole document after the change. */
  patch: (patch: SettingsPatch) => callCommand<AppSettings>(() => bridgeClient.patchSettings(patch)),
}
