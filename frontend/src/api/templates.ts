import { bridgeClient } from '../bridge/bridge-client'
import { callCommand } from '../bridge/call-command'
import type { GeoPackageInfo } from './conda'

/** Locale code → text. */
export type LocaleMap = Record<string, string>

/** A preset or custom template, its texts in the request's language. */
export interface CondaTemplateSummary {
  /** A preset's id, or "custom-…". */
  id: string
  name: string | null
  description: string | null
  names: LocaleMap | null
  descriptions: LocaleMap | null
  pythonVersion: string | null
  isCustom: boolean
  packages: GeoPackageInfo[]
  packageCount: number
  totalSizeMb: number
}

/** A template as the templates page lists it and hands it on to the workspace, its panes and dialogs. */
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

export interface ListCondaTemplatesResult {
  templates: CondaTemplateSummary[]
  /** The locale actually used. */
  language: string
}

export interface CreateCondaTemplatePayload {
  name: string
  description: string
  pythonVersion: string
  packageNames: string[]
  language: string | null
}

export interface UpdateCondaTemplatePayload extends CreateCondaTemplatePayload {
  templateId: string
}

export interface ExportCondaTemplatePayload {
  templateId: string
  language: string | null
  outputPath: string | null
  saveToDownloads: boolean
}

export interface ExportCondaTemplateResult {
  content: string
  templateId: string
  templateName: string
  packageCount: number
  pythonVersion: string
  outputPath: string | null
  suggestedFilename: string
}

/** The preview's and the import's input; `vqtText` wins over `filePath`. */
export interface VqtPayload {
  filePath: string | null
  vqtText: string | null
  nameOverride: string | null
  descriptionOverride: string | null
  language: string | null
}

export interface ParseVqtResult {
  sourceTemplateId: string
  sourceIsCustom: boolean
  name: string
  originalName: string
  description: string
  originalDescription: string
  names: LocaleMap | null
  descriptions: LocaleMap | null
  pythonVersion: string
  packageNames: string[]
  packages: GeoPackageInfo[]
  packageCount: number
  totalSizeMb: number
  generatedBy: string
  kind: string
  exportFormat: number
  exportedAt: string
  warnings: string[]
  readyToImport: boolean
}

export interface ImportVqtResult {
  template: CondaTemplateSummary
  warnings: string[]
  sourceTemplateId: string
}

export const templates = {
  list: (language: string | null = null) =>
    callCommand<ListCondaTemplatesResult>(() => bridgeClient.listCondaTemplatesCmd({ language })),
  create: (payload: CreateCondaTemplatePayload) =>
    callCommand<CondaTemplateSummary>(() => bridgeClient.createCondaTemplateCmd(payload)),
  update: (payload: UpdateCondaTemplatePayload) =>
    callCommand<CondaTemplateSummary>(() => bridgeClient.updateCondaTemplateCmd(payload)),
  /** Answers true; a template that cannot be deleted is refused instead. */
  delete: (templateId: string) => callCommand<true>(() => bridgeClient.deleteCondaTemplateCmd({ templateId })),
  export: (payload: ExportCondaTemplatePayload) =>
    callCommand<ExportCondaTemplateResult>(() => bridgeClient.exportCondaTemplateCmd(payload)),
  parseFile: (payload: VqtPayload) => callCommand<ParseVqtResult>(() => bridgeClient.parseCondaTemplateVqtCmd(payload)),
  importFile: (payload: VqtPayload) => callCommand<ImportVqtResult>(() => bridgeClient.importCondaTemplateCmd(payload)),
}
