// Sample records in the form the core sends them, shared by the api and composable tests.
import type {
  CondaEnvironmentInfo,
  CondaScanResult,
  CondaTemplateSummary,
  GeeAccountDetectResult,
  GeeOrganizationSummary,
  GeeProjectSummary,
  GeeTaskSummary,
  GeoPackageInfo,
} from '../../../src/api'

export const gdal: GeoPackageInfo = {
  name: 'gdal', categoryId: 'vectorGis', category: 'Vector & GIS basics', sizeMb: 120, sizeBytes: 125829120,
  description: 'Raster and vector I/O', license: 'X/MIT', source: 'conda', recommended: true, confirmed: true,
}

export function environment(overrides: Partial<CondaEnvironmentInfo> = {}): CondaEnvironmentInfo {
  return {
    name: 'geo', pythonPath: '/Users/u/Library/Application Support/Tessellar/env/envs/geo/bin/python',
    pythonVersion: '3.11.9', packageCount: 1, locationKind: '沙箱', isBase: false, diskUsageBytes: 1.5e9,
    createdAt: '2025-01-02T03:04:05Z', lastUsedAt: '2025-01-03T03:04:05Z',
    packages: [{
      name: 'gdal', version: '3.9.1', build: 'py311h', channel: 'conda-forge', license: 'MIT', sizeBytes: 1024,
      url: '', depends: ['libgdal'], requiredBy: [], files: [],
    }],
    historyTransactions: [{ revision: 1, date: '2025-01-02 03:04:05', action: 'create', rawCommand: 'create -n geo', specs: ['python=3.11'] }],
    ...overrides,
  }
}

export const scan: CondaScanResult = {
  volumeName: 'Macintosh HD', mountPaths: ['/'], totalEnvs: 1, isExe: true, isEnv: true,
  installations: [{ root: '/Users/u/Library/Application Support/Tessellar/env', condaVersion: 'micromamba', onRemovableMedia: false, environments: [environment()] }],
}

export const template: CondaTemplateSummary = {
  id: 'geospatial', name: 'Geospatial', description: 'GIS basics', names: { 'en-US': 'Geospatial' },
  descriptions: null, pythonVersion: '3.11', isCustom: false, packages: [gdal], packageCount: 1, totalSizeMb: 120,
}

export function organization(overrides: Partial<GeeOrganizationSummary> = {}): GeeOrganizationSummary {
  return { organizationId: '1234', displayName: 'lab.example.org', directoryCustomerId: null, canCreateProjects: true, ...overrides }
}

export function accountDetection(overrides: Partial<GeeAccountDetectResult> = {}): GeeAccountDetectResult {
  return {
    isLog: true, account: 'ada@example.org', username: 'Ada', organization: organization(),
    organizations: [organization()], canCreateProjects: true, ...overrides,
  }
}

export const project: GeeProjectSummary = {
  projectId: 'tessellar-geo-1', name: 'Geo', projectNumber: '42', lifecycleState: 'ACTIVE', createTime: '2025-01-02T03:04:05Z',
  labels: { 'tessellar-purpose': 'noncommercial' }, earthEngineEnabled: true, createdByTessellar: true,
}

export const eeTask: GeeTaskSummary = {
  name: 'projects/tessellar-geo-1/operations/OP1', operationId: 'OP1', description: 'export', taskType: 'EXPORT_IMAGE',
  state: 'RUNNING', stateRaw: 'RUNNING', progress: 0.4, createTime: '2025-01-02T03:04:05Z', updateTime: null,
  startTime: null, endTime: null, batchEecuUsageSeconds: 12.5, destinationUris: [], done: false, errorCode: null, errorMessage: null,
}
