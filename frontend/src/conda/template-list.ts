// How the templates page reads the core's template records: every field has a value, so the
// page and the panes it feeds never test for missing ones.
import type { CondaTemplateSummary, GeoPackageInfo, LocaleMap, TemplateListItem } from '../api'
import { findPreset, isPresetId } from '../api/geo-catalogue'
import { textAt } from '../i18n/text-tables'

const text = (value: unknown): string => (typeof value === 'string' ? value : '')
const finite = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0)
const localeMap = (value: unknown): LocaleMap | null =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as LocaleMap) : null

/**
 * One listed template. A record without a name takes the text table's name for its id
 * (`addConda.templates`), else the id; a preset without a version takes the catalogue's.
 */
export function toTemplateListItem(record: Partial<CondaTemplateSummary> | null | undefined, texts: unknown): TemplateListItem {
  const id = text(record?.id)
  const isCustom = record?.isCustom === true
  const version = text(record?.pythonVersion)
  const totalSizeMb = finite(record?.totalSizeMb)
  return {
    id,
    name: text(record?.name) || (id !== '' ? textAt(texts, `addConda.templates.${id}`) : undefined) || id,
    description: text(record?.description),
    names: localeMap(record?.names),
    descriptions: localeMap(record?.descriptions),
    pythonVersion: version !== '' ? version : !isCustom ? (findPreset(id)?.pythonVersion ?? null) : null,
    isCustom,
    isPreset: isPresetId(id),
    packages: Array.isArray(record?.packages) ? (record.packages as GeoPackageInfo[]) : [],
    packageCount: finite(record?.packageCount),
    totalSizeMb,
    totalSizeBytes: Math.round(totalSizeMb * 1024 * 1024),
  }
}
