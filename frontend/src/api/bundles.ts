import { bridgeClient } from '../bridge/bridge-client'
import { callCommand } from '../bridge/call-command'

/** Input of both exports; an `outputPath` wins over `saveToDownloads`. */
export interface ExportBundlePayload {
  outputPath: string | null
  saveToDownloads: boolean | null
  /** The interface language for the templates' display names. */
  language: string | null
}

export interface ExportDevicesResult {
  outputPath: string
  suggestedFilename: string
  environmentCount: number
  templateCount: number
  geeTaskCount: number
  warnings: string[]
}

export interface ExportLabConfigResult {
  outputPath: string
  suggestedFilename: string
  environmentCount: number
  templateCount: number
  warnings: string[]
}

/** `vqnText` wins over `filePath`. */
export interface ParseDevicesVqnPayload {
  filePath: string | null
  vqnText: string | null
}

export interface ParsedEnvironmentPreview {
  envName: string
  pythonVersion: string
  packageCount: number
  channels: string[]
  sourcePlatform: string
  requestedOnly: boolean
  nameValidForSandbox: boolean
}

export interface ParsedTemplatePreview {
  templateId: string
  templateName: string
  pythonVersion: string
  packageCount: number
  isCustom: boolean
}

export interface ParsedGeeTaskPreview {
  projectId: string
  operationId: string
  state: string
  done: boolean
  progress: number
  archived: boolean
}

export interface ParseDevicesVqnResult {
  generatedBy: string
  kind: 'device-migration' | 'lab-bundle'
  exportFormat: number
  /** Unix seconds as decimal text. */
  exportedAt: string
  sourceMachineId: string | null
  environmentCount: number
  templateCount: number
  geeTaskCount: number
  environments: ParsedEnvironmentPreview[]
  templates: ParsedTemplatePreview[]
  geeTasks: ParsedGeeTaskPreview[]
  warnings: string[]
  readyToImport: boolean
  sourceBytes: number
}

/** The entity tag and date of the last fetch make the request conditional. */
export interface FetchLabConfigPayload {
  url: string
  ifNoneMatch: string | null
  ifModifiedSince: string | null
}

export interface FetchLabConfigResult {
  sourceUrl: string
  notModified: boolean
  vqsText: string | null
  etag: string | null
  lastModified: string | null
  contentSha256: string | null
  contentLength: number
  kind: string | null
  exportedAt: string | null
  environmentCount: number | null
  templateCount: number | null
  warnings: string[]
}

export interface SyncLabConfigPayload extends FetchLabConfigPayload {
  /** The target volume's display name; none picks the first internal disk. */
  volumeName: string | null
  language: string | null
}

export interface SyncLabConfigResult {
  sourceUrl: string
  notModified: boolean
  etag: string | null
  lastModified: string | null
  contentSha256: string | null
  templatesImported: number
  templatesSkipped: number
  environmentsStarted: number
  environmentsSkipped: number
  /** The environment imports go on in the background under these ids. */
  environmentTaskIds: string[]
  warnings: string[]
}

export const bundles = {
  exportDevices: (payload: ExportBundlePayload) =>
    callCommand<ExportDevicesResult>(() => bridgeClient.exportDevicesCmd(payload)),
  parseDevices: (payload: ParseDevicesVqnPayload) =>
    callCommand<ParseDevicesVqnResult>(() => bridgeClient.parseDevicesVqnCmd(payload)),
  exportLabConfig: (payload: ExportBundlePayload) =>
    callCommand<ExportLabConfigResult>(() => bridgeClient.exportLabConfigCmd(payload)),
  fetchLabConfig: (payload: FetchLabConfigPayload) =>
    callCommand<FetchLabConfigResult>(() => bridgeClient.fetchLabConfigCmd(payload)),
  syncLabConfig: (payload: SyncLabConfigPayload) =>
    callCommand<SyncLabConfigResult>(() => bridgeClient.syncLabConfigCmd(payload)),
}
