import { bridgeClient } from '../bridge/bridge-client'
import { callCommand } from '../bridge/call-command'
import type { StartCliTaskResponse, TaskFinishedPayload } from './tasks'

// ---- disks and GPUs ----

/** A physical volume; every conda command names a volume by its `name`. */
export interface DiskInfo {
  name: string
  kind: 'internal' | 'external'
  deviceId: string
}

export interface DiskScanResult {
  total: number
  disks: DiskInfo[]
}

export interface GpuInfo {
  name: string
  vendor: 'nvidia' | 'amd' | 'intel' | 'unknown'
  discrete: boolean
  driverReady: boolean
  driverVersion: string | null
  cudaCapable: boolean
}

export interface GpuScanResult {
  supported: boolean
  gpus: GpuInfo[]
}

// ---- scan records ----

export interface CondaPackageInfo {
  name: string
  version: string
  build: string
  channel: string
  license: string
  sizeBytes: number
  url: string
  depends: string[]
  requiredBy: string[]
  files: string[]
}

export interface CondaHistoryTransaction {
  revision: number
  date: string
  action: 'create' | 'install' | 'remove' | 'update' | 'unknown'
  rawCommand: string
  specs: string[]
}

/** "沙箱": in a data root of this application; "外置介质": on removable media; "本机": elsewhere. */
export type EnvironmentLocationKind = '沙箱' | '外置介质' | '本机'

export interface CondaEnvironmentInfo {
  name: string
  pythonPath: string
  pythonVersion: string
  packageCount: number
  locationKind: EnvironmentLocationKind
  isBase: boolean
  diskUsageBytes: number
  /** ISO-8601 UTC to the second; empty when unknown. */
  createdAt: string
  lastUsedAt: string
  packages: CondaPackageInfo[]
  historyTransactions: CondaHistoryTransaction[]
}

export interface CondaInstallationInfo {
  root: string
  condaVersion: string
  onRemovableMedia: boolean
  environments: CondaEnvironmentInfo[]
}

export interface CondaScanResult {
  volumeName: string
  mountPaths: string[]
  installations: CondaInstallationInfo[]
  totalEnvs: number
  /** A conda, mamba or micromamba program was found on the volume. */
  isExe: boolean
  isEnv: boolean
}

export interface CondaCacheLoad {
  hit: boolean
  volumeMounted: boolean
  result: CondaScanResult | null
}

/** When `applied` is false the caller keeps what it shows. */
export interface CondaCacheRefresh {
  applied: boolean
  volumeMounted: boolean
  fullScan: boolean
  result: CondaScanResult
}

export interface ActivatedCondaResult {
  volumeName: string
  isActivated: boolean
  envName: string | null
  prefix: string | null
  source: 'conda_prefix' | 'conda_default_env' | 'settings' | 'active_env_file' | 'none'
}

// ---- catalogue packages ----

export interface GeoPackageInfo {
  name: string
  categoryId: string
  /** The category's label in the requested language. */
  category: string
  sizeMb: number
  sizeBytes: number
  description: string
  license: string
  source: 'conda' | 'pypi'
  /** From the built-in catalogue. */
  recommended: boolean
  /** Known to exist: a catalogue hit, or found on conda-forge. */
  confirmed: boolean
}

export interface SearchGeoPackagesPayload {
  query: string
  language: string | null
  /** With a volume, conda-forge is searched too. */
  volumeName: string | null
}

export interface SearchGeoPackagesResult {
  query: string
  packages: GeoPackageInfo[]
  online: boolean
  /** An internal reason the page maps to its own text; never shown as such. */
  onlineError: string | null
  fromCache: boolean
}

// ---- environment operations ----

/** A private environment, named together with its interpreter, which must lie inside it. */
export interface EnvironmentIdentity {
  envName: string
  pythonPath: string
}

export type PytorchVariant = 'cpu' | 'cuda'

export interface CreateEnvPayload {
  volumeName: string
  envName: string
  pythonVersion: string
  /** Null or empty means conda-forge. */
  channels: string[] | null
  initialPackages: string[] | null
  pytorchVariant: PytorchVariant | null
}

/** For a volume without its own conda: the toolchain is installed first. */
export interface CreateCondaAndEnvPayload extends CreateEnvPayload {
  isExe: boolean
}

/** `packages` is the wanted set of catalogue packages, not an addition. */
export interface AddPackagesPayload {
  volumeName: string
  envName: string
  packages: string[]
  channels: string[] | null
  pytorchVariant: PytorchVariant | null
}

export interface ActivateEnvResult {
  success: boolean
  envName: string
  prefix: string
  pythonPath: string
  terminalOpened: boolean
  terminalError: string | null
  /** Why the terminal did not open, for the page to say in its own words. */
  terminalFailure?: TerminalFailureReason | null
}

export type TerminalFailureReason = 'startFiles' | 'noTerminal' | 'notStarted' | 'failed' | 'noReport'

export interface DeactivateEnvResult {
  success: boolean
  envName: string
  markersCleared: boolean
}

export interface CreateEnvResult {
  envName: string
  prefix: string
  pythonPath: string
}

export interface AddPackagesResult {
  envName: string
  prefix: string
  /** Names installed by the edit. */
  packages: string[]
  removed: string[]
}

export interface DeleteEnvResult {
  envName: string
  prefix: string
}

export type CondaTaskStatus = 'finished' | 'failed' | 'cancelled' | 'timeout'

/** "conda-create-finished", also at the end of an environment import. */
export type CondaCreateFinishedPayload = TaskFinishedPayload<CondaTaskStatus, CreateEnvResult>
/** "conda-install-finished". */
export type CondaInstallFinishedPayload = TaskFinishedPayload<CondaTaskStatus, AddPackagesResult>
/** "conda-delete-finished". */
export type CondaDeleteFinishedPayload = TaskFinishedPayload<'finished' | 'failed', DeleteEnvResult>

// ---- portable environment manifests ----

export interface ExportEnvPayload extends EnvironmentIdentity {
  outputPath: string | null
  saveToDownloads: boolean
}

export interface ExportEnvResult {
  yaml: string
  envName: string
  sourcePlatform: string
  packageCount: number
  channels: string[]
  requestedOnly: boolean
  outputPath: string | null
  suggestedFilename: string
}

/** `yamlText` wins over `filePath`. */
export interface ParseEnvYmlPayload {
  filePath: string | null
  yamlText: string | null
  envNameOverride: string | null
}

export interface ImportDepInfo {
  name: string
  version: string
}

export interface ParseEnvYmlResult {
  /** The name an import would create. */
  envName: string
  originalName: string
  pythonVersion: string
  channels: string[]
  dependencies: ImportDepInfo[]
  packageCount: number
  cleanedYaml: string
  warnings: string[]
  sourcePlatformHint: string | null
  /** False when `envName` is only a proposal: another name is needed before importing. */
  nameValidForSandbox: boolean
  pipSectionDropped: boolean
  buildsStripped: boolean
}

export interface ImportEnvPayload extends ParseEnvYmlPayload {
  volumeName: string
}

const volumeArgs = (volumeName: string) => ({ volumeName })

export const conda = {
  scanDisks: () => callCommand<DiskScanResult>(() => bridgeClient.scanDisksCmd()),
  scanGpus: () => callCommand<GpuScanResult>(() => bridgeClient.scanGpusCmd()),
  scanEnvironments: (volumeName: string) =>
    callCommand<CondaScanResult>(() => bridgeClient.scanCondaEnvironmentsCmd(volumeArgs(volumeName))),
  loadEnvironmentCache: (volumeName: string) =>
    callCommand<CondaCacheLoad>(() => bridgeClient.loadCondaEnvCacheCmd(volumeArgs(volumeName))),
  revalidateEnvironmentCache: (volumeName: string) =>
    callCommand<CondaCacheRefresh>(() => bridgeClient.revalidateCondaEnvCacheCmd(volumeArgs(volumeName))),
  detectActivated: (volumeName: string) =>
    callCommand<ActivatedCondaResult>(() => bridgeClient.detectActivatedCondaCmd(volumeArgs(volumeName))),
  activateEnvironment: (environment: EnvironmentIdentity) =>
    callCommand<ActivateEnvResult>(() => bridgeClient.activateCondaEnvironmentCmd(environment)),
  deactivateEnvironment: (environment: EnvironmentIdentity) =>
    callCommand<DeactivateEnvResult>(() => bridgeClient.deactivateCondaEnvironmentCmd(environment)),
  createEnvironment: (payload: CreateEnvPayload) =>
    callCommand<StartCliTaskResponse>(() => bridgeClient.createCondaEnvironmentCmd(payload)),
  createCondaAndEnvironment: (payload: CreateCondaAndEnvPayload) =>
    callCommand<StartCliTaskResponse>(() => bridgeClient.createCondaAndEnvCmd(payload)),
  editPackages: (payload: AddPackagesPayload) =>
    callCommand<StartCliTaskResponse>(() => bridgeClient.addCondaPackagesCmd(payload)),
  deleteEnvironment: (environment: EnvironmentIdentity) =>
    callCommand<StartCliTaskResponse>(() => bridgeClient.deleteCondaEnvironmentCmd(environment)),
  exportEnvironment: (payload: ExportEnvPayload) =>
    callCommand<ExportEnvResult>(() => bridgeClient.exportCondaEnvironmentCmd(payload)),
  parseEnvironmentManifest: (payload: ParseEnvYmlPayload) =>
    callCommand<ParseEnvYmlResult>(() => bridgeClient.parseCondaEnvironmentYmlCmd(payload)),
  importEnvironment: (payload: ImportEnvPayload) =>
    callCommand<StartCliTaskResponse>(() => bridgeClient.importCondaEnvironmentCmd(payload)),
  searchPackages: (payload: SearchGeoPackagesPayload) =>
    callCommand<SearchGeoPackagesResult>(() => bridgeClient.searchGeoPackagesCmd(payload)),
}
