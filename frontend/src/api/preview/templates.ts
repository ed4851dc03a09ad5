import { findCatalogPackage, toGeoPackageInfo } from '../geo-catalogue'
import type { GeoPackageInfo } from '../conda'
import type { CondaTemplateSummary, CreateCondaTemplatePayload, ImportVqtResult, ListCondaTemplatesResult, ParseVqtResult } from '../templates'

// The preview keeps no templates: its list is empty, and a new or imported template is answered
// but never listed. With no row to act on, nothing edits, exports or deletes one.

function saved(payload: CreateCondaTemplatePayload): CondaTemplateSummary {
  const packages = payload.packageNames.flatMap((name): GeoPackageInfo[] => {
    const entry = findCatalogPackage(name)
    return entry ? [toGeoPackageInfo(entry, { language: payload.language })] : []
  })
  return {
    id: `preview-${Date.now()}`, name: payload.name, description: payload.description, names: null, descriptions: null,
    pythonVersion: payload.pythonVersion, isCustom: true, packages, packageCount: packages.length,
    totalSizeMb: packages.reduce((total, pkg) => total + pkg.sizeMb, 0),
  }
}

const IMPORTED: CreateCondaTemplatePayload = { name: 'preview', description: '', pythonVersion: '3.11', packageNames: [], language: null }

export const previewTemplates = {
  list: async (language: string | null = null): Promise<ListCondaTemplatesResult> => ({ templates: [], language: language ?? 'en-US' }),
  create: async (payload: CreateCondaTemplatePayload) => saved(payload),
  /** Any file reads as an empty template, ready to import. */
  parseFile: async (): Promise<ParseVqtResult> => ({
    sourceTemplateId: '', sourceIsCustom: true, name: IMPORTED.name, originalName: IMPORTED.name, description: '', originalDescription: '',
    names: null, descriptions: null, pythonVersion: IMPORTED.pythonVersion, packageNames: [], packages: [], packageCount: 0, totalSizeMb: 0,
    generatedBy: 'Tessellar', kind: 'conda-template', exportFormat: 1, exportedAt: '', warnings: [], readyToImport: true,
  }),
  importFile: async (): Promise<ImportVqtResult> => ({ template: saved(IMPORTED), warnings: [], sourceTemplateId: '' }),
}
