// A workspace with something on each page: a volume of environments, two templates and a
// signed-in Google account with two projects, as the scripted shell answers them.
import { ENV_ROOT, env, scanOf } from './environment-records'
import { MAIN } from './environments-page'
import type { MockAnswer } from './mock-shell'
import { gdalRecord } from './template-pages'

export const EMAIL = 'me@example.org'

const scan = scanOf(MAIN, [
  env('geo'),
  env('climate'),
  env('base', { isBase: true, locationKind: '本机', pythonPath: '/opt/conda/bin/python', pythonVersion: 'unknown' }),
])
const template = (id: string, name: string, isCustom: boolean) => ({
  id, name, description: `${name} basics`, names: null, descriptions: null, pythonVersion: isCustom ? '3.12' : null, isCustom,
  packages: [gdalRecord], packageCount: 1, totalSizeMb: 120,
})
/** A Google Cloud project of the signed-in account's listing. */
export const project = (projectId: string, over: Record<string, unknown> = {}) => ({
  projectId, name: projectId.toUpperCase(), projectNumber: '12345', lifecycleState: 'ACTIVE', createTime: null,
  labels: {}, earthEngineEnabled: true, createdByTessellar: false, ...over,
})

export const WORKSPACE_ANSWERS: Record<string, MockAnswer[]> = {
  scan_disks_cmd: [{ value: { total: 2, disks: [{ name: MAIN, kind: 'internal', deviceId: 'disk0' }, { name: 'Backup', kind: 'external', deviceId: 'disk4' }] } }],
  load_conda_env_cache_cmd: [{ value: { hit: true, volumeMounted: true, result: scan } }],
  detect_activated_conda_cmd: [{ value: { volumeName: MAIN, isActivated: true, envName: 'geo', prefix: `${ENV_ROOT}/envs/geo`, source: 'active_env_file' } }],
  list_conda_templates_cmd: [{ value: { templates: [template('geospatial', 'Geospatial', false), template('mine', 'Mine', true)], language: 'en-US' } }],
  detect_gee_account_cmd: [{ value: { isLog: true, account: EMAIL, username: 'me', organization: null, organizations: [], canCreateProjects: true } }],
  detect_gee_projects_cmd: [{ value: { account: EMAIL, projects: [project('own-1', { createdByTessellar: true }), project('shared')] } }],
  get_gee_project_status_cmd: [{ hold: 'never' }],
  detect_gee_project_members_cmd: [{ hold: 'never' }],
  list_cached_gee_tasks_cmd: [{ compute: 'return { projectId: args.payload.projectId, account: null, scope: "cache", tasks: [], activeCount: 0, recommendedPollIntervalMs: 0, persist: null }' }],
  'plugin:opener|open_url': [{ value: null }],
}
