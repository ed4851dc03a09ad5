// The add-packages dialog's rules: which catalogue packages an environment holds, what an
// edit installs and removes, which PyTorch build is installed, and why a finished edit failed.
import type { CondaPackageInfo, PytorchVariant } from '../api'
import { findCatalogPackage } from '../api/geo-catalogue'

/** At most this many packages chosen, and this many changes in one request. */
export const EDIT_LIMIT = 64

export interface ChosenPackage {
  name: string
  source: 'conda' | 'pypi'
}

export interface InstalledCatalogPackage extends ChosenPackage {
  version: string
}

type PackageRecord = Pick<CondaPackageInfo, 'name'> & Partial<Pick<CondaPackageInfo, 'version' | 'build'>>

const lowerTrimmed = (value: unknown) => (typeof value === 'string' ? value.trim().toLowerCase() : '')

/** The environment's catalogue packages, once each, by name in locale order. */
export function installedCatalogPackages(existing: readonly PackageRecord[]): InstalledCatalogPackage[] {
  const seen = new Set<string>()
  const found: InstalledCatalogPackage[] = []
  for (const pkg of existing) {
    const name = lowerTrimmed(pkg.name)
    if (name === '' || seen.has(name)) continue
    const entry = findCatalogPackage(name)
    if (!entry) continue
    seen.add(name)
    found.push({ name, version: typeof pkg.version === 'string' ? pkg.version.trim() : '', source: entry.source === 'pypi' ? 'pypi' : 'conda' })
  }
  return found.sort((a, b) => a.name.localeCompare(b.name))
}

/** Every installed name, catalogue or not. */
export function installedNames(existing: readonly PackageRecord[]): Set<string> {
  return new Set(existing.map((pkg) => lowerTrimmed(pkg.name)).filter((name) => name !== ''))
}

export function namesToInstall(chosen: readonly ChosenPackage[], installed: ReadonlySet<string>): string[] {
  return chosen.map((pkg) => pkg.name).filter((name) => !installed.has(name))
}

export function namesToRemove(installedCatalog: readonly InstalledCatalogPackage[], chosen: readonly ChosenPackage[]): string[] {
  const kept = new Set(chosen.map((pkg) => pkg.name))
  return installedCatalog.map((pkg) => pkg.name).filter((name) => !kept.has(name))
}

// A CUDA tag: "cu" with 3 or 4 digits, at the start or after "+" or "_", and no digit after.
const CUDA_TAG = /(?:^|[+_])cu\d{3,4}(?!\d)/

/** The PyTorch build an environment holds, from its package records. */
export function installedPytorchVariant(existing: readonly PackageRecord[]): PytorchVariant | null {
  const byName = (name: string) => existing.filter((pkg) => lowerTrimmed(pkg.name) === name)
  const torchTexts = [...byName('pytorch'), ...byName('torch')].map((pkg) => {
    const build = typeof pkg.build === 'string' ? pkg.build : ''
    return (build !== '' ? build : pkg.version ?? '').toLowerCase()
  })
  if (byName('pytorch-cuda').length > 0 || torchTexts.some((text) => text.includes('cuda') || CUDA_TAG.test(text))) return 'cuda'
  if (torchTexts.some((text) => text.includes('cpu'))) return 'cpu'
  if (byName('pytorch-mutex').some((pkg) => (pkg.build ?? '').toLowerCase().includes('cpu'))) return 'cpu'
  return byName('cpuonly').length > 0 ? 'cpu' : null
}

export interface PytorchField {
  shown: boolean
  locked: boolean
  newlyRequested: boolean
}

/** The variant field only exists where a CUDA build can run (a CUDA-capable adapter); elsewhere the core installs the CPU build. */
export function pytorchField(cudaOffered: boolean, installed: ReadonlySet<string>, toInstall: readonly string[], chosen: readonly ChosenPackage[]): PytorchField {
  const newlyRequested = cudaOffered && toInstall.includes('pytorch')
  const locked = cudaOffered && installed.has('pytorch') && chosen.some((pkg) => pkg.name === 'pytorch')
  return { shown: newlyRequested || locked, locked, newlyRequested }
}

export interface EditRequestState {
  volumeName: string
  envName: string
  chosen: readonly ChosenPackage[]
  toInstall: readonly string[]
  toRemove: readonly string[]
  pytorch: PytorchField
  variant: string
}

export function canSubmitEdit(state: EditRequestState): boolean {
  const variantFine = state.pytorch.locked || !state.pytorch.newlyRequested || state.variant === 'cpu' || state.variant === 'cuda'
  const changes = state.toInstall.length + state.toRemove.length
  return state.volumeName.trim() !== '' && state.envName.trim() !== '' && variantFine && changes > 0
    && state.chosen.length <= EDIT_LIMIT && changes <= EDIT_LIMIT
}

export type EditFailureReason = 'notFound' | 'conflict' | 'network' | 'timeout' | 'other'

const NOT_FOUND = [
  'packagesnotfounderror', 'packagenotfounderror', 'package not found', 'nothing provides', 'could not find',
  'no packages found', 'unknown package', 'not found on channel', 'matchspec', 'no matching distribution',
  'not a supported wheel on this platform',
]
const CONFLICT = [
  'unsatisfiableerror', 'unsatisfiable', 'incompatible', 'could not solve', 'solver', 'dependency conflict',
  'conflicting dependencies', 'pins are not satisfiable', 'resolutionimpossible',
]
const NETWORK_WORDS = [
  'network', 'ssl', 'tls', 'proxy', 'dns', 'resolve host', 'temporary failure in name resolution', 'unreachable',
  'failed to download', 'download failed', 'could not connect', 'connection error',
]
const NETWORK_PATTERNS = [
  /\bconnection (?:refused|reset|aborted|time(?:d)?\s?out)/,
  /time(?:d)?\s?out/,
  /\bhttp\/?\s*(?:4\d\d|5\d\d)(?!\d)/,
  /\bcurl(?:\s?error)?:/,
]

/** Why a package edit ended as it did; none when no dialog is due. */
export function classifyEditFailure(outcome: { status?: unknown; message?: unknown }): EditFailureReason | null {
  const status = lowerTrimmed(outcome.status)
  if (status === '' || status === 'finished' || status === 'cancelled') return null
  if (status === 'timeout') return 'timeout'
  const message = typeof outcome.message === 'string' ? outcome.message.toLowerCase() : ''
  if (message === '') return 'other'
  if (NOT_FOUND.some((word) => message.includes(word))) return 'notFound'
  if (CONFLICT.some((word) => message.includes(word))) return 'conflict'
  if (NETWORK_WORDS.some((word) => message.includes(word)) || NETWORK_PATTERNS.some((pattern) => pattern.test(message))) return 'network'
  return 'other'
}
