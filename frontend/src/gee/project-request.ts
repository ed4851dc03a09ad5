// The add-project dialog's rules: the display name, the project id made from it, the billing
// choice, the role templates and services, and the request with its manifest.
import type { CreateGeeProjectPayload, GeeBillingAccountSummary } from '../api'

export const DISPLAY_NAME_MAX = 30
export const DISPLAY_NAME_MIN = 4
const PROJECT_ID_MAX = 30
const SUFFIX_LENGTH = 6
const SUFFIX_ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789'
// 252 is the largest multiple of 36 below 256: bytes from it on would favour the first letters.
const UNBIASED_BYTE_LIMIT = 252
const RESERVED_WORDS = ['google', 'null', 'undefined', 'ssl']
const PROJECT_ID_PATTERN = /^[a-z][a-z0-9-]{4,28}[a-z0-9]$/
const DISPLAY_NAME_CHARS = /^[A-Za-z0-9 '"!-]*$/

export const PURPOSE = 'noncommercial'

export type DisplayNameProblem = 'displayNameRequired' | 'displayNameTooLong' | 'displayNameTooShort' | 'displayNameInvalidChars'

/** The text key of what is wrong with a display name, or null when it can be used. */
export function displayNameProblem(name: string): DisplayNameProblem | null {
  const trimmed = name.trim()
  if (trimmed === '') return 'displayNameRequired'
  if (trimmed.length > DISPLAY_NAME_MAX) return 'displayNameTooLong'
  if (trimmed.length < DISPLAY_NAME_MIN) return 'displayNameTooShort'
  if (!DISPLAY_NAME_CHARS.test(trimmed)) return 'displayNameInvalidChars'
  return null
}

/** Six characters of the suffix alphabet, each pick uniform. */
export function drawSuffix(randomBytes: (count: number) => Uint8Array = (count) => crypto.getRandomValues(new Uint8Array(count))): string {
  let suffix = ''
  while (suffix.length < SUFFIX_LENGTH) {
    for (const byte of randomBytes(SUFFIX_LENGTH)) {
      if (byte >= UNBIASED_BYTE_LIMIT) continue
      suffix += SUFFIX_ALPHABET[byte % SUFFIX_ALPHABET.length]
      if (suffix.length === SUFFIX_LENGTH) break
    }
  }
  return suffix
}

const hasReservedWord = (id: string) => {
  const lower = id.toLowerCase()
  return RESERVED_WORDS.some((word) => lower.includes(word))
}

/** The id a display name gets with the given suffix; empty while the name is blank. */
export function generateProjectId(displayName: string, suffix: string): string {
  const trimmed = displayName.trim()
  if (trimmed === '') return ''
  let base = trimmed.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '')
  if (base === '') base = 'project'
  if (!/^[a-z]/.test(base)) base = `p${base}`
  base = base.slice(0, PROJECT_ID_MAX - 1 - SUFFIX_LENGTH).replace(/-+$/, '') || 'project'
  const id = `${base}-${suffix}`
  if (!hasReservedWord(id)) return id
  const fallback = `project-${suffix}`
  if (!hasReservedWord(fallback)) return fallback
  return `geeapp-${suffix}`.slice(0, PROJECT_ID_MAX)
}

export function isValidProjectId(id: string): boolean {
  return id.length >= 6 && id.length <= PROJECT_ID_MAX && PROJECT_ID_PATTERN.test(id) && !hasReservedWord(id)
}

export type RoleTemplateId = 'geospatial' | 'climateScience' | 'remoteSensing'

export const ROLE_TEMPLATES: readonly { id: RoleTemplateId; roles: readonly string[] }[] = [
  { id: 'geospatial', roles: ['roles/serviceusage.serviceUsageConsumer', 'roles/earthengine.viewer', 'roles/storage.objectViewer'] },
  { id: 'climateScience', roles: ['roles/serviceusage.serviceUsageConsumer', 'roles/earthengine.writer', 'roles/storage.objectViewer'] },
  { id: 'remoteSensing', roles: ['roles/serviceusage.serviceUsageConsumer', 'roles/earthengine.writer', 'roles/storage.objectAdmin'] },
]

export function rolesOf(templateId: RoleTemplateId): readonly string[] {
  return ROLE_TEMPLATES.find((template) => template.id === templateId)?.roles ?? ROLE_TEMPLATES[0].roles
}

// The same four the core accepts, in its order.
export const REQUIRED_SERVICES = ['earthengine.googleapis.com', 'storage.googleapis.com'] as const
export const OPTIONAL_SERVICES = ['aiplatform.googleapis.com', 'bigquery.googleapis.com'] as const

/** The required services, then the optional ones in the order they were switched on. */
export function enabledServices(chosenOptional: readonly string[]): string[] {
  return [...REQUIRED_SERVICES, ...chosenOptional]
}

/** Choosing an optional service switches it; a required one stays as it is. */
export function toggleService(chosenOptional: readonly string[], service: string): string[] {
  if (!(OPTIONAL_SERVICES as readonly string[]).includes(service)) return [...chosenOptional]
  return chosenOptional.includes(service) ? chosenOptional.filter((entry) => entry !== service) : [...chosenOptional, service]
}

const accountName = (account: GeeBillingAccountSummary) => account.displayName?.trim() || account.billingAccountId

export function billingOptionLabel(account: GeeBillingAccountSummary, closedText: string): string {
  const currency = account.currencyCode?.trim()
  return `${accountName(account)}${currency ? ` · ${currency}` : ''}${account.open === false ? ` (${closedText})` : ''}`
}

export const NO_VALUE = '—'

export function billingManifestValue(chosenId: string | null, accounts: readonly GeeBillingAccountSummary[]): string {
  if (!chosenId) return NO_VALUE
  const account = accounts.find((entry) => entry.billingAccountId === chosenId)
  return account ? `${accountName(account)} (${chosenId})` : chosenId
}

export function serviceSummary(services: readonly string[], countTemplate: string): string {
  if (services.length === 0) return NO_VALUE
  if (services.length === 1) return services[0]
  return countTemplate.replaceAll('{count}', String(services.length))
}

export interface ProjectRequest {
  account: string
  displayName: string
  projectId: string
  billingAccountId: string | null
  templateId: RoleTemplateId
  chosenOptional: readonly string[]
}

export function createPayload(request: ProjectRequest): CreateGeeProjectPayload {
  return {
    account: request.account.trim(),
    projectId: request.projectId,
    displayName: request.displayName.trim(),
    purpose: PURPOSE,
    billingAccountId: request.billingAccountId || null,
    permissionTemplateId: request.templateId,
    roles: [...rolesOf(request.templateId)],
    enabledApis: enabledServices(request.chosenOptional),
  }
}

export interface ManifestTexts {
  account: string
  projectId: string
  displayName: string
  purpose: string
  billingAccount: string
  permissionTemplate: string
  enabledApis: string
  roles: string
  purposeValue: string
  templateLabel: (id: RoleTemplateId) => string
}

// A type, not an interface, so that it fits the table widget's open row record.
export type ManifestRow = {
  key: string
  item: string
  value: string
}

export function manifestRows(request: ProjectRequest, accounts: readonly GeeBillingAccountSummary[], texts: ManifestTexts): ManifestRow[] {
  const displayName = request.displayName.trim()
  return [
    { key: 'account', item: texts.account, value: request.account.trim() || NO_VALUE },
    { key: 'projectId', item: texts.projectId, value: request.projectId || NO_VALUE },
    { key: 'displayName', item: texts.displayName, value: displayName || request.projectId || NO_VALUE },
    { key: 'purpose', item: texts.purpose, value: texts.purposeValue },
    { key: 'billingAccount', item: texts.billingAccount, value: billingManifestValue(request.billingAccountId, accounts) },
    { key: 'permissionTemplate', item: texts.permissionTemplate, value: texts.templateLabel(request.templateId) },
    ...enabledServices(request.chosenOptional).map((service, index) => ({
      key: `api-${service}`,
      item: index === 0 ? texts.enabledApis : '',
      value: service,
    })),
    ...rolesOf(request.templateId).map((role, index) => ({ key: `role-${role}`, item: index === 0 ? texts.roles : '', value: role })),
  ]
}
