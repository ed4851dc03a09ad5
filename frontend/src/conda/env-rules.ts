// The environments page's rules over scan records: row identity, the active marker, the
// local package patch after an edit, and how an import refusal is told apart.
import type { AddPackagesResult, CondaEnvironmentInfo, CondaScanResult } from '../api'

/** A row is its name with its interpreter: two environments of one name are two rows. */
export function rowKey(env: Pick<CondaEnvironmentInfo, 'name' | 'pythonPath'>): string {
  return `${env.name}-${env.pythonPath}`
}

/** Every environment of every installation, in the core's order. */
export function scannedEnvironments(result: CondaScanResult | null | undefined): CondaEnvironmentInfo[] {
  return (result?.installations ?? []).flatMap((installation) => installation.environments ?? [])
}

const slashes = (path: string) => path.replaceAll('\\', '/')

/** Active by name, and inside the active prefix when one is known. */
export function isRowActive(
  env: Pick<CondaEnvironmentInfo, 'name' | 'pythonPath'>,
  activeName: string | null,
  activePrefix: string | null,
): boolean {
  if (activeName === null || activeName !== env.name) return false
  if (!activePrefix) return true
  const prefix = slashes(activePrefix).replace(/\/+$/, '')
  const path = slashes(env.pythonPath ?? '')
  return path === prefix || path.startsWith(`${prefix}/`)
}

/** The environment folder of an interpreter, as the preview's local activation takes it. */
export function prefixOfInterpreter(pythonPath: string): string {
  return pythonPath.replace(/[\\/]bin[\\/]python3?$/, '')
}

const lowerTrimmed = (name: unknown) => (typeof name === 'string' ? name.trim().toLowerCase() : '')

/**
 * The list after a finished package edit, before the revalidation answers: the removed names
 * go, the installed names that are missing come as bare records. Only the edited
 * environment's record is replaced; every other record stays the same object.
 */
export function patchEditedPackages(
  list: readonly CondaEnvironmentInfo[],
  envName: string,
  result: Pick<AddPackagesResult, 'packages' | 'removed'> | null | undefined,
): CondaEnvironmentInfo[] {
  const name = envName.trim()
  if (name === '') return [...list]
  const removed = new Set((result?.removed ?? []).map(lowerTrimmed))
  const installed = (result?.packages ?? []).map(lowerTrimmed).filter((entry) => entry !== '')
  return list.map((env) => {
    if (env.name.trim() !== name) return env
    const packages = env.packages.filter((pkg) => !removed.has(lowerTrimmed(pkg.name)))
    const present = new Set(packages.map((pkg) => lowerTrimmed(pkg.name)))
    for (const added of installed) {
      if (present.has(added)) continue
      present.add(added)
      packages.push({ name: added, version: '', build: '', channel: '', license: '', sizeBytes: 0, url: '', depends: [], requiredBy: [], files: [] })
    }
    return { ...env, packages, packageCount: packages.length }
  })
}

/** The record shown for a created environment until the revalidation brings the scanned one. */
export function createdPlaceholder(name: string, pythonPath: string, pythonVersion: string): CondaEnvironmentInfo {
  return {
    name, pythonPath, pythonVersion, packageCount: 0, locationKind: '沙箱', isBase: false, diskUsageBytes: 0,
    createdAt: '', lastUsedAt: '', packages: [], historyTransactions: [],
  }
}

/** The core refuses an import whose name exists with a sentence holding one of these. */
export function isDuplicateRefusal(error: unknown): boolean {
  const message = typeof error === 'string'
    ? error
    : error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string'
      ? (error as { message: string }).message
      : ''
  return message.includes('已存在') || message.toLowerCase().includes('already exists')
}

/** The environment name of a create: ASCII letters, digits and underscores, at most 10. */
export const ENV_NAME_MAX = 10

/** What typing leaves in the name field: only letters, digits and underscores, cut to 10. */
export function filterEnvNameInput(text: string): string {
  return text.replace(/[^A-Za-z0-9_]/g, '').slice(0, ENV_NAME_MAX)
}

/** The characters typing refused in a name, each once, in the order they came. */
export function refusedEnvNameCharacters(text: string): string {
  return [...new Set(text.replace(/[A-Za-z0-9_]/g, ''))].join('')
}

/** Refused characters as a note lists them: apart, a space as the visible space sign. */
export function listedCharacters(chars: string): string {
  return [...chars].map((char) => (char === ' ' ? '␣' : char)).join(' ')
}

export type EnvNameProblem = 'required' | 'invalid' | null

export function envNameProblem(name: string): EnvNameProblem {
  const trimmed = name.trim()
  if (trimmed === '') return 'required'
  return trimmed.length <= ENV_NAME_MAX && /^[A-Za-z_][A-Za-z0-9_]*$/.test(trimmed) ? null : 'invalid'
}
