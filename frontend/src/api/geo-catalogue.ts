// The curated package catalogue, read from the same document the core compiles in. It is
// parsed and indexed once when the page loads and never changes afterwards.
import document from '../../../config/geo_packages.json'
import type { GeoPackageInfo } from './conda'
import { LANGUAGE_CODES } from '../i18n/languages'

export type LocaleTexts = Readonly<Record<string, string>>

export interface CatalogPackage {
  readonly name: string
  readonly categoryId: string
  readonly sizeMb: number
  readonly license: string
  readonly source: 'conda' | 'pypi'
  readonly description: LocaleTexts
}

export interface CatalogPreset {
  readonly id: string
  readonly pythonVersion: string
  readonly packageNames: readonly string[]
}

/** What a package record needs of a language's texts: `conda_templates.packagesDetails`. */
export interface CatalogTexts {
  language: string | null
  categories?: Record<string, string>
  descriptions?: Record<string, string>
}

interface StoredPackage {
  name: string
  categoryId: string
  sizeMb?: unknown
  license?: string
  source?: string
  description?: Record<string, string>
}

const MAX_NAME_LENGTH = 64
const SAFE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/

const pypiOnly = new Set((document.pypiOnly as string[]).map((name) => name.toLowerCase()))

export const catalogPackages: readonly CatalogPackage[] = Object.freeze(
  (document.packages as StoredPackage[]).map((stored) => Object.freeze({
    name: stored.name,
    categoryId: stored.categoryId,
    sizeMb: typeof stored.sizeMb === 'number' && Number.isFinite(stored.sizeMb) ? stored.sizeMb : 0,
    license: stored.license ?? '',
    source: stored.source === 'pypi' || pypiOnly.has(stored.name.toLowerCase()) ? 'pypi' as const : 'conda' as const,
    description: Object.freeze({ ...(stored.description ?? {}) }),
  })),
)

const byLowerName = new Map(catalogPackages.map((entry) => [entry.name.toLowerCase(), entry]))

export const catalogPresets: readonly CatalogPreset[] = Object.freeze(
  document.presets.map((preset) => Object.freeze({
    id: preset.id,
    pythonVersion: preset.pythonVersion,
    packageNames: Object.freeze([...preset.packageNames]),
  })),
)

const PRESET_IDS = new Set(['geospatial', 'climateScience', 'remoteSensing'])

/** The rule for search texts and package names, the same the core applies. */
export function isSafePackageName(value: unknown): boolean {
  const text = value == null ? '' : String(value).trim()
  if (text === '' || text.length > MAX_NAME_LENGTH || text.includes('..')) return false
  return SAFE_NAME.test(text)
}

export function findCatalogPackage(name: unknown): CatalogPackage | undefined {
  const key = typeof name === 'string' ? name.trim().toLowerCase() : ''
  return key === '' ? undefined : byLowerName.get(key)
}

/** The text for a locale: the given code (zh-CN when none), then the five in their fixed order. */
export function pickLocalized(map: unknown, code?: string | null): string {
  if (!map || typeof map !== 'object' || Array.isArray(map)) return ''
  const texts = map as Record<string, unknown>
  const wanted = typeof code === 'string' && code.trim() !== '' ? code.trim() : 'zh-CN'
  for (const candidate of [wanted, ...LANGUAGE_CODES]) {
    const value = texts[candidate]
    if (typeof value === 'string' && value.trim() !== '') return value.trim()
  }
  return ''
}

export function toGeoPackageInfo(entry: CatalogPackage, texts: CatalogTexts): GeoPackageInfo {
  const sizeMb = typeof entry.sizeMb === 'number' && Number.isFinite(entry.sizeMb) ? entry.sizeMb : 0
  const description = pickLocalized(entry.description, texts.language)
    || texts.descriptions?.[entry.name]
    || texts.descriptions?.unavailable
    || ''
  return {
    name: entry.name,
    categoryId: entry.categoryId,
    category: texts.categories?.[entry.categoryId] ?? entry.categoryId,
    sizeMb,
    sizeBytes: Math.round(sizeMb * 1024 * 1024),
    description,
    license: entry.license || '—',
    source: entry.source === 'pypi' ? 'pypi' : 'conda',
    recommended: true,
    confirmed: true,
  }
}

function excludedSet(names: readonly unknown[] | undefined): Set<string> {
  const set = new Set<string>()
  for (const name of names ?? []) {
    const key = typeof name === 'string' ? name.trim().toLowerCase() : ''
    if (key !== '') set.add(key)
  }
  return set
}

/** Catalogue packages whose name contains the query, in document order, without limit. */
export function searchCatalog(query: unknown, options: { texts: CatalogTexts; exclude?: readonly unknown[] }): GeoPackageInfo[] {
  const needle = typeof query === 'string' ? query.trim().toLowerCase() : ''
  if (needle === '' || !isSafePackageName(needle)) return []
  const excluded = excludedSet(options.exclude)
  return catalogPackages
    .filter((entry) => {
      const lower = entry.name.toLowerCase()
      return !excluded.has(lower) && lower.includes(needle)
    })
    .map((entry) => toGeoPackageInfo(entry, options.texts))
}

/** Keeps the first usable, confirmed, not excluded record of each name; the records themselves, in order. */
export function filterSearchResults<T extends Pick<GeoPackageInfo, 'name'> & { confirmed?: boolean }>(
  results: unknown,
  exclude?: readonly unknown[],
): T[] {
  if (!Array.isArray(results)) return []
  const excluded = excludedSet(exclude)
  const taken = new Set<string>()
  const kept: T[] = []
  for (const result of results as T[]) {
    const name = typeof result?.name === 'string' ? result.name.trim() : ''
    if (name === '' || !isSafePackageName(name) || result.confirmed === false) continue
    const key = name.toLowerCase()
    if (excluded.has(key) || taken.has(key)) continue
    taken.add(key)
    kept.push(result)
  }
  return kept
}

export function findPreset(id: unknown): CatalogPreset | undefined {
  if (typeof id !== 'string' || id === '') return undefined
  return catalogPresets.find((preset) => preset.id === id)
}

export function isPresetId(id: unknown): boolean {
  return typeof id === 'string' && PRESET_IDS.has(id)
}

/** The catalogue texts of one language of the main text catalogue. */
export function catalogTextsFor(language: string | null | undefined, record: { conda_templates?: { packagesDetails?: { categories?: Record<string, string>; descriptions?: Record<string, string> } } }): CatalogTexts {
  const details = record.conda_templates?.packagesDetails
  return { language: language ?? null, categories: details?.categories, descriptions: details?.descriptions }
}
