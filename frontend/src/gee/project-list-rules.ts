// The projects page's rules over the core's records: which projects are listed, which the
// product made (only those can be deleted), the organisation answer, and the creation result.
import type { GeeOrganizationSummary, GeeProjectSummary } from '../api'

const GONE_STATES = new Set(['DELETE_REQUESTED', 'DELETED'])

/** Projects on their way out are never listed; a blank state counts as listed. */
export function isVisibleProject(project: Pick<GeeProjectSummary, 'lifecycleState'>): boolean {
  return !GONE_STATES.has((project.lifecycleState ?? '').trim().toUpperCase())
}

export function visibleProjects<P extends Pick<GeeProjectSummary, 'lifecycleState'>>(projects: readonly P[] | null | undefined): P[] {
  return (Array.isArray(projects) ? projects : []).filter(isVisibleProject)
}

export function isProductCreated(project: Pick<GeeProjectSummary, 'createdByTessellar' | 'labels'>): boolean {
  if (project.createdByTessellar === true) return true
  return Object.keys(project.labels ?? {}).some((key) => key.startsWith('tessellar-'))
}

export interface OrganizationState {
  organization: GeeOrganizationSummary | null
  organizations: GeeOrganizationSummary[]
  canCreateProjects: boolean
}

/**
 * An account or organisation answer as the page keeps it: the active organisation only with an
 * id; without a stated permission, an account outside any organisation may create projects and
 * one inside follows its active organisation.
 */
export function organizationState(answer: Partial<Record<keyof OrganizationState, unknown>> | null | undefined): OrganizationState {
  const given = answer?.organization as GeeOrganizationSummary | null | undefined
  const organization = typeof given?.organizationId === 'string' && given.organizationId.trim() !== '' ? given : null
  const organizations = Array.isArray(answer?.organizations) ? (answer.organizations as GeeOrganizationSummary[]) : []
  const stated = answer?.canCreateProjects
  const canCreateProjects =
    typeof stated === 'boolean' ? stated : organizations.length === 0 ? true : organization?.canCreateProjects === true
  return { organization, organizations, canCreateProjects }
}

/** A non-blank text trimmed, else null. */
export function trimmedOrNull(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null
}

/** A field of an event payload or answer, under its camelCase or its snake_case name. */
export function fieldOf(record: unknown, camel: string, snake: string): unknown {
  if (!record || typeof record !== 'object') return undefined
  const fields = record as Record<string, unknown>
  return fields[camel] !== undefined ? fields[camel] : fields[snake]
}

export interface CreationOutcome {
  projectId: string | null
  awaitingRegistration: boolean
  registrationUrl: string
}

/** What a finished creation leaves: a project that still waits for its registration, or a complete one. */
export function creationOutcome(result: unknown): CreationOutcome {
  const firstFinished = fieldOf(result, 'isFirstFinished', 'is_first_finished') === true
  const registered = fieldOf(result, 'isRegistered', 'is_registered') === true
  return {
    projectId: trimmedOrNull(fieldOf(result, 'projectId', 'project_id')),
    awaitingRegistration: firstFinished && !registered,
    registrationUrl: trimmedOrNull(fieldOf(result, 'registrationUrl', 'registration_url')) ?? '',
  }
}

const UNREGISTERED_STATES = new Set(['', 'NOT_REGISTERED', 'REGISTRATION_STATE_UNSPECIFIED'])

/** A check that found the project unregistered sends the user to the registration page again. */
export function shouldReopenRegistration(registrationState: unknown): boolean {
  return UNREGISTERED_STATES.has(typeof registrationState === 'string' ? registrationState.trim() : '')
}
