// The rows and figures of the detail pane, computed from the selection and the project loads.
import type { DetectGeeTasksResult, GeeProjectMemberSummary, GeeProjectSummary, GetGeeProjectStatusResult } from '../api'
import { textAt, type TextCatalogue } from '../i18n/text-tables'

const DASH = '—'

function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

export interface StatusRow {
  id: string
  item: string
  detail: string
  ok: boolean
}

function registrationDetail(state: unknown, texts: TextCatalogue): string {
  const key = trimmed(state)
  if (key === '') return textAt(texts, 'gee.statusRegistrationNotDone') ?? ''
  return textAt(texts, `gee.registrationStates.${key}`) ?? key
}

export function statusRows(status: GetGeeProjectStatusResult | null, texts: TextCatalogue): StatusRow[] {
  if (!status) return []
  const text = (path: string) => textAt(texts, path) ?? ''
  const apis = Array.isArray(status.apis) ? status.apis : []
  return [
    ...apis.map((entry, index) => ({
      id: `api-${entry.api}-${index}`,
      item: text('gee.statusApi'),
      detail: entry.api,
      ok: entry.enabled === true,
    })),
    {
      id: 'billing',
      item: text('gee.statusBilling'),
      detail: status.billingAccountId || text('gee.statusBillingNotLinked'),
      ok: status.billingEnabled === true,
    },
    {
      id: 'registration',
      item: text('gee.statusRegistration'),
      detail: registrationDetail(status.registrationState, texts),
      ok: status.isRegistered === true,
    },
  ]
}

export interface MemberRow {
  id: string
  principal: string
  kindLabel: string
  role: string
}

const MEMBER_KIND_KEYS: Record<string, string> = {
  user: 'memberKindUser',
  group: 'memberKindGroup',
  serviceAccount: 'memberKindServiceAccount',
  domain: 'memberKindDomain',
  principal: 'memberKindPrincipal',
  principalSet: 'memberKindPrincipalSet',
  allUsers: 'memberKindAllUsers',
  allAuthenticatedUsers: 'memberKindAllAuthenticatedUsers',
}

const ROLE_PREFIX = /^roles\//i

/** One row per role (one with an empty role when there is none); only the first names the member. */
export function memberRows(members: readonly GeeProjectMemberSummary[] | null | undefined, texts: TextCatalogue): MemberRow[] {
  if (!Array.isArray(members)) return []
  return members.flatMap((member) => {
    const roles: string[] = Array.isArray(member.roles) && member.roles.length > 0 ? member.roles : ['']
    const kindLabel = textAt(texts, `gee.${MEMBER_KIND_KEYS[member.kind] ?? 'memberKindUnknown'}`) ?? ''
    return roles.map((role, index) => ({
      id: `${member.member}-${role || 'none'}-${index}`,
      principal: index === 0 ? member.principal || member.member : '',
      kindLabel: index === 0 ? kindLabel : '',
      role: role.replace(ROLE_PREFIX, '') || DASH,
    }))
  })
}

export interface TemplatePackageRow {
  id: string
  name: string
  category: string
  channel: string
  description: string
  license: string
  sizeBytes: number
}

export function templatePackageRows(packages: unknown, texts: TextCatalogue): TemplatePackageRow[] {
  if (!Array.isArray(packages)) return []
  const details = 'conda_templates.packagesDetails'
  const channel = textAt(texts, `${details}.channels.conda-forge`) ?? 'conda-forge'
  return packages.map((entry: unknown, index) => {
    if (typeof entry === 'string') {
      const name = entry.trim() || DASH
      return { id: `${name}-${index}`, name, category: DASH, channel, description: DASH, license: DASH, sizeBytes: 0 }
    }
    const record = (entry && typeof entry === 'object' ? entry : {}) as Record<string, unknown>
    const name = trimmed(record.name) || DASH
    const category = textAt(texts, `${details}.categories.${trimmed(record.categoryId)}`) || trimmed(record.category) || DASH
    const description = trimmed(record.description)
      || textAt(texts, `${details}.descriptions.${trimmed(record.name)}`)
      || textAt(texts, `${details}.descriptions.unavailable`)
      || DASH
    const sizeBytes = typeof record.sizeBytes === 'number'
      ? record.sizeBytes
      : Math.round((typeof record.sizeMb === 'number' ? record.sizeMb : 0) * 1024 * 1024)
    return { id: `${name}-${index}`, name, category, channel, description, license: trimmed(record.license) || DASH, sizeBytes }
  })
}

/** EECU hours a project may use: more with billing. */
export function budgetQuota(status: Pick<GetGeeProjectStatusResult, 'billingEnabled'> | null): number {
  return status?.billingEnabled === true ? 1000 : 150
}

/** EECU hours the tasks used, counting only finite positive usages. */
export function budgetConsumed(result: Pick<DetectGeeTasksResult, 'tasks'> | null): number {
  const tasks = Array.isArray(result?.tasks) ? result.tasks : []
  return tasks.reduce((sum, task) => {
    const seconds = task?.batchEecuUsageSeconds
    return typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? sum + seconds / 3600 : sum
  }, 0)
}

function figure(value: number): string {
  if (!Number.isFinite(value)) return '0'
  return Number.isInteger(value) ? String(value) : value.toFixed(2)
}

/** The quota and its unit, without a space between them. */
export function quotaCaption(quota: number, unit: string): string {
  return `${figure(quota)}${unit}`
}

export function consumedText(consumed: number): string {
  return Number.isFinite(consumed) ? consumed.toFixed(2) : '0.00'
}

export function projectTitle(project: Pick<GeeProjectSummary, 'name' | 'projectId'> | null): string {
  return (project?.name || project?.projectId || '').trim()
}
