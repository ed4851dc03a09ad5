// Records of the core's environment scan, as the page tests' scripted shell answers them.

export const ENV_ROOT = '/Users/u/Library/Application Support/Tessellar/env'

export const pkg = (name: string, version = '1.0') => ({
  name, version, build: 'h0', channel: 'conda-forge', license: 'MIT', sizeBytes: 1024, url: '', depends: [], requiredBy: [], files: [],
})

/** A private environment of the data root, with two packages. */
export function env(name: string, overrides: Record<string, unknown> = {}) {
  return {
    name, pythonPath: `${ENV_ROOT}/envs/${name}/bin/python`, pythonVersion: '3.11.9', packageCount: 2, locationKind: '沙箱',
    isBase: false, diskUsageBytes: 1.5e9, createdAt: '2025-01-02T03:04:05Z', lastUsedAt: '2025-01-03T03:04:05Z',
    packages: [pkg('gdal', '3.9.1'), pkg('rasterio', '1.4.0')], historyTransactions: [], ...overrides,
  }
}

/** A volume's scan result holding one installation, the data root, with these environments. */
export function scanOf(volumeName: string, environments: unknown[], isExe = true) {
  return {
    volumeName, mountPaths: ['/'], totalEnvs: environments.length, isExe, isEnv: environments.length > 0,
    installations: [{ root: ENV_ROOT, condaVersion: 'micromamba', onRemovableMedia: false, environments }],
  }
}
