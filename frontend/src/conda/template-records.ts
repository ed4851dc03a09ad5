import type { GeoPackageInfo, LocaleMap } from '../api'

/** A template as the templates page lists it and hands it on. */
export interface TemplateListItem {
  id: string
  name: string
  description: string
  names: LocaleMap | null
  descriptions: LocaleMap | null
  pythonVersion: string | null
  isCustom: boolean
  isPreset: boolean
  packages: GeoPackageInfo[]
  packageCount: number
  totalSizeMb: number
  totalSizeBytes: number
}
