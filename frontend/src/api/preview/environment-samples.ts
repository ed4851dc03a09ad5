// The environments the page shows in the browser preview, where no command is sent.
import type { CondaEnvironmentInfo, CondaPackageInfo, CondaScanResult } from '../conda'

const ROOT = '/Users/preview/Library/Application Support/Tessellar/env'

function pkg(name: string, version: string, sizeMb: number, channel = 'conda-forge'): CondaPackageInfo {
  return { name, version, build: 'h0', channel, license: 'BSD-3-Clause', sizeBytes: sizeMb * 1024 * 1024, url: '', depends: [], requiredBy: [], files: [] }
}

function sample(name: string, pythonPath: string, overrides: Partial<CondaEnvironmentInfo>): CondaEnvironmentInfo {
  return {
    name, pythonPath, pythonVersion: '3.11.9', packageCount: 0, locationKind: '沙箱', isBase: false, diskUsageBytes: 0,
    createdAt: '2025-03-01T08:00:00Z', lastUsedAt: '2025-03-12T09:30:00Z', packages: [], historyTransactions: [],
    ...overrides,
  }
}

const geoPackages = [pkg('python', '3.11.9', 30), pkg('gdal', '3.9.1', 120), pkg('geopandas', '1.0.1', 5), pkg('rasterio', '1.4.0', 60)]
const climatePackages = [pkg('python', '3.12.4', 30), pkg('xarray', '2024.7.0', 4), pkg('netcdf4', '1.7.1', 18)]

/** Two private environments (the first active) and the base of another conda installation. */
export const PREVIEW_ENVIRONMENTS: readonly CondaEnvironmentInfo[] = [
  sample('geo_data', `${ROOT}/envs/geo_data/bin/python`, { packages: geoPackages, packageCount: geoPackages.length, diskUsageBytes: 1.8e9 }),
  sample('climate', `${ROOT}/envs/climate/bin/python`, { pythonVersion: '3.12.4', packages: climatePackages, packageCount: climatePackages.length, diskUsageBytes: 9.4e8 }),
  sample('base', '/opt/miniforge3/bin/python', { locationKind: '本机', isBase: true, packages: [pkg('python', '3.10.14', 30)], packageCount: 1, diskUsageBytes: 2.6e9 }),
]

/** The sample environments as a scan of any volume lists them: the application's own installation, then the other one. */
export function previewScan(volumeName: string): CondaScanResult {
  const installation = (root: string, environments: readonly CondaEnvironmentInfo[]) =>
    ({ root, condaVersion: '', onRemovableMedia: false, environments: environments.map((env) => ({ ...env })) })
  return {
    volumeName,
    mountPaths: [],
    installations: [
      installation(ROOT, PREVIEW_ENVIRONMENTS.filter((env) => !env.isBase)),
      installation('/opt/miniforge3', PREVIEW_ENVIRONMENTS.filter((env) => env.isBase)),
    ],
    totalEnvs: PREVIEW_ENVIRONMENTS.length,
    isExe: true,
    isEnv: true,
  }
}

export const PREVIEW_ACTIVE_ENVIRONMENT = { name: 'geo_data', prefix: `${ROOT}/envs/geo_data` }

/** How long the preview shows a package edit at full progress. */
export const PREVIEW_INSTALL_MS = 600
