import { bridgeClient } from '../bridge/bridge-client'
import { callCommand } from '../bridge/call-command'
import type { StartCliTaskResponse, TaskFinishedPayload } from './tasks'

// ---- account and organisations ----

export interface GeeOrganizationSummary {
  organizationId: string
  displayName: string
  directoryCustomerId: string | null
  canCreateProjects: boolean
}

export interface GeeAccountDetectResult {
  /** Signed in, and the credentials file is usable. */
  isLog: boolean
  account: string | null
  username: string | null
  /** The active organisation. */
  organization: GeeOrganizationSummary | null
  organizations: GeeOrganizationSummary[]
  canCreateProjects: boolean
}

/** Also the payload of "gee-active-organization-changed". */
export interface SetActiveGeeOrganizationResult {
  organization: GeeOrganizationSummary | null
  organizations: GeeOrganizationSummary[]
  canCreateProjects: boolean
}

export interface GeeLogoutResult {
  success: boolean
  previousAccount: string | null
  revokedRemote: boolean
  localCleared: boolean
  message: string
}

export interface GeeReloginStart {
  logout: GeeLogoutResult
  authUrl: string
}

// ---- projects, billing, members ----

export interface GeeProjectSummary {
  projectId: string
  name: string | null
  projectNumber: string | null
  lifecycleState: string | null
  createTime: string | null
  labels: Record<string, string>
  earthEngineEnabled: boolean | null
  createdByTessellar: boolean
}

export interface GeeProjectsDetectResult {
  account: string | null
  projects: GeeProjectSummary[]
}

export interface GeeBillingAccountSummary {
  billingAccountId: string
  name: string
  displayName: string
  open: boolean
  currencyCode: string
  parent: string | null
  masterBillingAccount: string | null
  isSubaccount: boolean
}

export interface GeeBillingAccountsDetectResult {
  account: string
  billingAccounts: GeeBillingAccountSummary[]
}

export type GeeProjectMemberKind =
  | 'user' | 'group' | 'serviceAccount' | 'domain' | 'principal' | 'principalSet'
  | 'allUsers' | 'allAuthenticatedUsers' | 'unknown'

export interface GeeProjectMemberSummary {
  member: string
  kind: GeeProjectMemberKind
  principal: string
  roles: string[]
}

export interface DetectGeeProjectMembersResult {
  projectId: string
  account: string | null
  members: GeeProjectMemberSummary[]
  bindingCount: number
}

// ---- Earth Engine tasks ----

/** The first three are the active states. */
export type GeeTaskState = 'PENDING' | 'RUNNING' | 'CANCELLING' | 'SUCCEEDED' | 'FAILED' | 'CANCELLED' | 'UNKNOWN'

export interface GeeTaskSummary {
  name: string
  operationId: string
  description: string | null
  taskType: string | null
  state: GeeTaskState
  stateRaw: string
  progress: number
  createTime: string | null
  updateTime: string | null
  startTime: string | null
  endTime: string | null
  batchEecuUsageSeconds: number | null
  destinationUris: string[]
  done: boolean
  errorCode: number | null
  errorMessage: string | null
}

export interface GeeTaskPersistResult {
  ok: boolean
  upserted: number
  archived: number
  message: string | null
}

export interface DetectGeeTasksPayload {
  projectId: string
  scope: 'active' | 'all'
}

export interface DetectGeeTasksResult {
  projectId: string
  account: string | null
  /** "cache" for the stored listing. */
  scope: 'active' | 'all' | 'cache'
  tasks: GeeTaskSummary[]
  activeCount: number
  /** 0 when no further polling is needed. */
  recommendedPollIntervalMs: number
  persist: GeeTaskPersistResult
}

// ---- project creation, status, deletion ----

export interface CreateGeeProjectPayload {
  account: string
  projectId: string
  displayName: string
  purpose: string
  billingAccountId: string | null
  permissionTemplateId: string
  roles: string[]
  enabledApis: string[]
}

export interface CreateGeeProjectResult {
  projectId: string
  displayName: string
  account: string
  organizationId: string | null
  billingAccountId: string | null
  billingEnabled: boolean
  enabledApis: string[]
  appliedRoles: string[]
  purpose: string
  permissionTemplateId: string
  registrationState: string
  registrationUrl: string
  requiresManualRegistration: boolean
  isRegistered: boolean
  /** The creation finished while the project still waits for its registration. */
  isFirstFinished: boolean
}

/** "gee-project-create-finished". */
export type GeeProjectCreateFinishedPayload = TaskFinishedPayload<'finished' | 'failed', CreateGeeProjectResult>

/** "gee-project-registration-updated": the first registered answer of the watch a creation started. */
export interface GeeProjectRegistrationUpdatedPayload {
  taskId: string
  projectId: string
  isRegistered: boolean
  registrationState: string
}

export interface GeeProjectApiStatus {
  api: string
  state: string
  enabled: boolean
}

export interface GetGeeProjectStatusResult {
  projectId: string
  apis: GeeProjectApiStatus[]
  allApisEnabled: boolean
  billingEnabled: boolean
  billingAccountId: string | null
  isRegistered: boolean
  registrationState: string
  registrationUrl: string
}

export interface CheckGeeRegistrationResult {
  isRegistered: boolean
  registrationState: string
  registrationUrl: string
}

export interface DeleteGeeProjectResult {
  projectId: string
  lifecycleState: string
  clearedLocalCurrentProject: boolean
  alreadyPendingDeletion: boolean
}

/** "gee-project-delete-finished". */
export type GeeProjectDeleteFinishedPayload = TaskFinishedPayload<'finished' | 'failed', DeleteGeeProjectResult>

export const gee = {
  detectAccount: () => callCommand<GeeAccountDetectResult>(() => bridgeClient.detectGeeAccountCmd()),
  setActiveOrganization: (organizationId: string) =>
    callCommand<SetActiveGeeOrganizationResult>(() => bridgeClient.setActiveGeeOrganizationCmd({ organizationId })),
  logout: () => callCommand<GeeLogoutResult>(() => bridgeClient.logoutGeeAccountCmd()),
  relogin: () => callCommand<GeeReloginStart>(() => bridgeClient.reloginGeeAccountCmd()),
  detectProjects: () => callCommand<GeeProjectsDetectResult>(() => bridgeClient.detectGeeProjectsCmd()),
  detectTasks: (payload: DetectGeeTasksPayload) =>
    callCommand<DetectGeeTasksResult>(() => bridgeClient.detectGeeTasksCmd(payload)),
  listCachedTasks: (projectId: string) =>
    callCommand<DetectGeeTasksResult>(() => bridgeClient.listCachedGeeTasksCmd({ projectId })),
  /** `account` must be the signed-in identity. */
  detectBillingAccounts: (account: string) =>
    callCommand<GeeBillingAccountsDetectResult>(() => bridgeClient.detectBillingAccountsCmd({ account })),
  detectProjectMembers: (projectId: string) =>
    callCommand<DetectGeeProjectMembersResult>(() => bridgeClient.detectGeeProjectMembersCmd({ projectId })),
  createProject: (payload: CreateGeeProjectPayload) =>
    callCommand<StartCliTaskResponse>(() => bridgeClient.createGeeProjectCmd(payload)),
  checkProjectRegistration: (projectId: string) =>
    callCommand<CheckGeeRegistrationResult>(() => bridgeClient.checkGeeProjectRegistrationCmd({ projectId })),
  getProjectStatus: (projectId: string) =>
    callCommand<GetGeeProjectStatusResult>(() => bridgeClient.getGeeProjectStatusCmd({ projectId })),
  deleteProject: (projectId: string) =>
    callCommand<StartCliTaskResponse>(() => bridgeClient.deleteGeeProjectCmd({ projectId })),
}
