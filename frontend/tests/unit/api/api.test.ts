import { afterEach, describe, expect, it } from 'vitest'
import { api } from '../../../src/api'
import { bridgeClient, methodName } from '../../../src/bridge/bridge-client'
import { NOT_IN_SHELL } from '../../../src/shell/shell'
import { accountDetection, eeTask, environment, gdal, organization, project, scan, template } from '../support/core-records'
import { installFakeShell, refusal, removeFakeShell } from '../support/fake-shell'

type Api = typeof api
type Domain = Exclude<keyof Api, 'events'>
type Call = (...args: never[]) => Promise<unknown>

// Per call: its arguments, the command sent, the argument object it goes with, and the core's answer.
type Cases<D> = {
  [K in keyof D]: D[K] extends (...args: infer A) => Promise<infer T>
    ? [args: A, command: string, sent: Record<string, unknown>, answer: T]
    : never
}
type Row = [call: string, command: string, args: unknown[], sent: Record<string, unknown>, answer: unknown]

function casesOf<N extends Domain>(domain: N, cases: Cases<Api[N]>): Row[] {
  return Object.entries(cases as Record<string, [unknown[], string, Record<string, unknown>, unknown]>)
    .map(([name, [args, command, sent, answer]]): Row => [`${domain}.${name}`, command, args, sent, answer])
}

const volume = 'Macintosh HD'
const inVolume = { args: { volumeName: volume } }
const started = (task_id: string) => ({ task_id })
const geoEnv = { envName: 'geo', pythonPath: environment().pythonPath }
const newEnv = { volumeName: volume, envName: 'geo2', pythonVersion: '3.11', channels: null, initialPackages: ['gdal'], pytorchVariant: null }
const manifest = { filePath: null, yamlText: 'name: geo\n', envNameOverride: null }
const vqt = { filePath: null, vqtText: '# generated-by: Tessellar template-format=1\n{}', nameOverride: null, descriptionOverride: null, language: 'en-US' }
const templateText = { name: 'Mine', description: 'Mine too', pythonVersion: '3.12', packageNames: ['gdal'], language: 'en-US' }
const bundleExport = { outputPath: null, saveToDownloads: true, language: 'en-US' }
const labFetch = { url: 'https://lab.example.org/tessellar_lab_sync.vqs', ifNoneMatch: '"v1"', ifModifiedSince: null }
const newProject = {
  account: 'ada@example.org', projectId: 'tessellar-geo-2', displayName: 'Geo 2', purpose: 'noncommercial', billingAccountId: null,
  permissionTemplateId: 'researcher', roles: ['roles/earthengine.writer'], enabledApis: ['earthengine.googleapis.com'],
}
const tasksListing = {
  projectId: project.projectId, account: 'ada@example.org', scope: 'active' as const, tasks: [eeTask], activeCount: 1,
  recommendedPollIntervalMs: 5000, persist: { ok: true, upserted: 1, archived: 0, message: null },
}
const registration = { isRegistered: false, registrationState: 'NOT_REGISTERED', registrationUrl: 'https://ee.example/register' }
const logout = { success: true, previousAccount: 'ada@example.org', revokedRemote: true, localCleared: true, message: '已退出 Google 账号，并撤销远端令牌' }
const envReady = { isEnvExists: true, alreadyInstalled: true, progress: 1, message: '本地研究环境已就绪', dataDir: '/d', gcloudPath: null, pythonPath: null }
const appSettings = {
  theme: 'dark', language: 'fr-FR', welcome_completed: true, last_position: { x: -1280, y: 40 },
  conda: { auto_activate: false, default_environment: 'geo' },
  gcloud: {
    executable_path: '', current_project: '', active_account: 'ada@example.org', username: 'Ada', organization_id: '1234',
    organization_display_name: 'lab.example.org', organization_directory_customer_id: '', organizations: [
      { organizationId: '1234', displayName: 'lab.example.org', directoryCustomerId: '', canCreateProjects: true },
    ],
  },
  auto_check_update: true, update_check_frequency: 'weekly', last_update_check_at: null,
}

const rows: Row[] = [
  ...casesOf('app', {
    getStartupContext: [[], 'get_startup_context', {}, {
      version: '0.4.1', theme: 'system', systemTheme: 'dark', resolvedTheme: 'dark', language: 'fr-FR', welcomeCompleted: true,
    }],
    getVersion: [[], 'get_app_version', {}, '0.4.1'],
    takePendingOpenVqtPaths: [[], 'take_pending_open_vqt_paths', {}, ['/tmp/a.vqt']],
    showSystemNotification: [['Done', 'Export finished'], 'show_system_notification', { title: 'Done', body: 'Export finished' }, null],
  }),
  ...casesOf('logs', {
    getDir: [[], 'get_log_dir', {}, '/logs'],
    openDir: [[], 'open_log_dir', {}, '/logs'],
    export: [[], 'export_logs', {}, '/Downloads/Tessellar-logs-1.zip'],
  }),
  ...casesOf('settings', {
    get: [[], 'get_settings', {}, appSettings],
    patch: [[{ theme: 'dark' }], 'patch_settings', { patch: { theme: 'dark' } }, appSettings],
  }),
  ...casesOf('tasks', {
    start: [['t1', 'gcloud', ['info'], null, 30], 'start_cli_task', { taskId: 't1', tool: 'gcloud', args: ['info'], cwd: null, timeoutSecs: 30 }, started('t1')],
    stop: [['t1'], 'stop_cli_task', { taskId: 't1' }, null],
  }),
  ...casesOf('welcome', {
    checkEnvironment: [[], 'check_welcome_environment', {}, envReady],
    ensureEnvironment: [[], 'ensure_welcome_environment_cmd', {}, envReady],
    cancelDownload: [[], 'cancel_welcome_environment_download_cmd', {}, null],
    cancelGcloudLogin: [[], 'cancel_welcome_gcloud_login', {}, null],
    verifyEnvironment: [[], 'verify_welcome_environment_cmd', {}, null],
    checkGcloudLogin: [[], 'check_welcome_gcloud_login', {}, { loggedIn: false, message: '尚未完成 Google ADC 登录' }],
    startGcloudLogin: [[], 'start_welcome_gcloud_login', {}, { authUrl: 'https://accounts.google.com/o/oauth2/auth' }],
  }),
  ...casesOf('conda', {
    scanDisks: [[], 'scan_disks_cmd', {}, { total: 1, disks: [{ name: volume, kind: 'internal', deviceId: 'disk0' }] }],
    scanGpus: [[], 'scan_gpus_cmd', {}, { supported: false, gpus: [] }],
    scanEnvironments: [[volume], 'scan_conda_environments_cmd', inVolume, scan],
    loadEnvironmentCache: [[volume], 'load_conda_env_cache_cmd', inVolume, { hit: true, volumeMounted: true, result: scan }],
    revalidateEnvironmentCache: [[volume], 'revalidate_conda_env_cache_cmd', inVolume, { applied: true, volumeMounted: true, fullScan: false, result: scan }],
    detectActivated: [[volume], 'detect_activated_conda_cmd', inVolume, {
      volumeName: volume, isActivated: true, envName: 'geo', prefix: '/envs/geo', source: 'active_env_file',
    }],
    activateEnvironment: [[geoEnv], 'activate_conda_environment_cmd', { payload: geoEnv }, {
      success: true, envName: 'geo', prefix: '/envs/geo', pythonPath: geoEnv.pythonPath, terminalOpened: false, terminalError: 'no terminal',
    }],
    deactivateEnvironment: [[geoEnv], 'deactivate_conda_environment_cmd', { payload: geoEnv }, { success: true, envName: 'geo', markersCleared: true }],
    createEnvironment: [[newEnv], 'create_conda_environment_cmd', { payload: newEnv }, started('create-conda-env-geo2')],
    createCondaAndEnvironment: [[{ ...newEnv, isExe: false }], 'create_conda_and_env_cmd', { payload: { ...newEnv, isExe: false } }, started('create-conda-env-geo2')],
    editPackages: [
      [{ volumeName: volume, envName: 'geo', packages: ['gdal', 'xarray'], channels: null, pytorchVariant: 'cpu' }],
      'add_conda_packages_cmd',
      { payload: { volumeName: volume, envName: 'geo', packages: ['gdal', 'xarray'], channels: null, pytorchVariant: 'cpu' } },
      started('edit-conda-pkgs-geo'),
    ],
    deleteEnvironment: [[geoEnv], 'delete_conda_environment_cmd', { payload: geoEnv }, started('delete-conda-env-geo')],
    exportEnvironment: [
      [{ ...geoEnv, outputPath: null, saveToDownloads: true }], 'export_conda_environment_cmd', { payload: { ...geoEnv, outputPath: null, saveToDownloads: true } },
      { yaml: 'name: geo\n', envName: 'geo', sourcePlatform: 'osx-64', packageCount: 1, channels: ['conda-forge'], requestedOnly: true, outputPath: '/Downloads/geo.environment.yml', suggestedFilename: 'geo.environment.yml' },
    ],
    parseEnvironmentManifest: [[manifest], 'parse_conda_environment_yml_cmd', { payload: manifest }, {
      envName: 'geo', originalName: 'geo', pythonVersion: '3.11', channels: ['conda-forge'], dependencies: [{ name: 'python', version: '3.11' }],
      packageCount: 1, cleanedYaml: 'name: geo\n', warnings: [], sourcePlatformHint: null, nameValidForSandbox: true, pipSectionDropped: false, buildsStripped: false,
    }],
    importEnvironment: [[{ ...manifest, volumeName: volume }], 'import_conda_environment_cmd', { payload: { ...manifest, volumeName: volume } }, started('import-conda-env-geo')],
    searchPackages: [
      [{ query: 'gda', language: 'en-US', volumeName: volume }], 'search_geo_packages_cmd', { payload: { query: 'gda', language: 'en-US', volumeName: volume } },
      { query: 'gda', packages: [gdal], online: false, onlineError: 'offline', fromCache: false },
    ],
  }),
  ...casesOf('templates', {
    list: [['fr-FR'], 'list_conda_templates_cmd', { payload: { language: 'fr-FR' } }, { templates: [template], language: 'fr-FR' }],
    create: [[templateText], 'create_conda_template_cmd', { payload: templateText }, { ...template, id: 'custom-mine-1', isCustom: true }],
    update: [[{ ...templateText, templateId: 'custom-mine-1' }], 'update_conda_template_cmd', { payload: { ...templateText, templateId: 'custom-mine-1' } }, { ...template, id: 'custom-mine-1', isCustom: true }],
    delete: [['custom-mine-1'], 'delete_conda_template_cmd', { payload: { templateId: 'custom-mine-1' } }, true],
    export: [
      [{ templateId: 'geospatial', language: 'en-US', outputPath: null, saveToDownloads: true }], 'export_conda_template_cmd',
      { payload: { templateId: 'geospatial', language: 'en-US', outputPath: null, saveToDownloads: true } },
      { content: '# …', templateId: 'geospatial', templateName: 'Geospatial', packageCount: 1, pythonVersion: '3.11', outputPath: null, suggestedFilename: 'Geospatial.vqt' },
    ],
    parseFile: [[vqt], 'parse_conda_template_vqt_cmd', { payload: vqt }, {
      sourceTemplateId: 'custom-mine-1', sourceIsCustom: true, name: 'Mine', originalName: 'Mine', description: 'Mine too', originalDescription: 'Mine too',
      names: { 'en-US': 'Mine' }, descriptions: { 'en-US': 'Mine too' }, pythonVersion: '3.12', packageNames: ['gdal'], packages: [gdal], packageCount: 1,
      totalSizeMb: 120, generatedBy: 'Tessellar', kind: 'conda-template', exportFormat: 1, exportedAt: '1700000000', warnings: [], readyToImport: true,
    }],
    importFile: [[vqt], 'import_conda_template_cmd', { payload: vqt }, { template: { ...template, id: 'custom-mine-2', isCustom: true }, warnings: [], sourceTemplateId: 'custom-mine-1' }],
  }),
  ...casesOf('gee', {
    detectAccount: [[], 'detect_gee_account_cmd', {}, accountDetection()],
    setActiveOrganization: [['1234'], 'set_active_gee_organization_cmd', { payload: { organizationId: '1234' } }, { organization: organization(), organizations: [organization()], canCreateProjects: true }],
    logout: [[], 'logout_gee_account_cmd', {}, logout],
    relogin: [[], 'relogin_gee_account_cmd', {}, { logout, authUrl: 'https://accounts.google.com/o/oauth2/auth' }],
    detectProjects: [[], 'detect_gee_projects_cmd', {}, { account: 'ada@example.org', projects: [project] }],
    detectTasks: [[{ projectId: project.projectId, scope: 'all' }], 'detect_gee_tasks_cmd', { payload: { projectId: project.projectId, scope: 'all' } }, tasksListing],
    listCachedTasks: [[project.projectId], 'list_cached_gee_tasks_cmd', { payload: { projectId: project.projectId } }, { ...tasksListing, scope: 'cache', account: null }],
    detectBillingAccounts: [['ada@example.org'], 'detect_billing_accounts_cmd', { payload: { account: 'ada@example.org' } }, {
      account: 'ada@example.org', billingAccounts: [{
        billingAccountId: '0X0X0X-0X0X0X-0X0X0X', name: 'billingAccounts/0X0X0X-0X0X0X-0X0X0X', displayName: 'Lab', open: true,
        currencyCode: 'EUR', parent: null, masterBillingAccount: null, isSubaccount: false,
      }],
    }],
    detectProjectMembers: [[project.projectId], 'detect_gee_project_members_cmd', { payload: { projectId: project.projectId } }, {
      projectId: project.projectId, account: 'ada@example.org', bindingCount: 1,
      members: [{ member: 'user:ada@example.org', kind: 'user', principal: 'ada@example.org', roles: ['roles/owner'] }],
    }],
    createProject: [[newProject], 'create_gee_project_cmd', { payload: newProject }, started('create-gee-project-tessellar-geo-2')],
    checkProjectRegistration: [[project.projectId], 'check_gee_project_registration_cmd', { payload: { projectId: project.projectId } }, registration],
    getProjectStatus: [[project.projectId], 'get_gee_project_status_cmd', { payload: { projectId: project.projectId } }, {
      projectId: project.projectId, apis: [{ api: 'earthengine.googleapis.com', state: 'ENABLED', enabled: true }], allApisEnabled: true,
      billingEnabled: false, billingAccountId: null, ...registration,
    }],
    deleteProject: [[project.projectId], 'delete_gee_project_cmd', { payload: { projectId: project.projectId } }, started('delete-gee-project-tessellar-geo-1')],
  }),
  ...casesOf('bundles', {
    exportDevices: [[bundleExport], 'export_devices_cmd', { payload: bundleExport }, {
      outputPath: '/Downloads/tessellar-migrate-1.vqn', suggestedFilename: 'tessellar-migrate-1.vqn', environmentCount: 1, templateCount: 0, geeTaskCount: 2, warnings: [],
    }],
    parseDevices: [[{ filePath: null, vqnText: '# …' }], 'parse_devices_vqn_cmd', { payload: { filePath: null, vqnText: '# …' } }, {
      generatedBy: 'Tessellar', kind: 'device-migration', exportFormat: 1, exportedAt: '1700000000', sourceMachineId: null, environmentCount: 1,
      templateCount: 1, geeTaskCount: 1, warnings: [], readyToImport: true, sourceBytes: 3,
      environments: [{ envName: 'geo', pythonVersion: '3.11', packageCount: 1, channels: ['conda-forge'], sourcePlatform: 'osx-64', requestedOnly: true, nameValidForSandbox: true }],
      templates: [{ templateId: 'custom-mine-1', templateName: 'Mine', pythonVersion: '3.12', packageCount: 1, isCustom: true }],
      geeTasks: [{ projectId: project.projectId, operationId: 'OP1', state: 'RUNNING', done: false, progress: 0.4, archived: false }],
    }],
    exportLabConfig: [[bundleExport], 'export_lab_config_cmd', { payload: bundleExport }, {
      outputPath: '/Downloads/tessellar_lab_sync.vqs', suggestedFilename: 'tessellar_lab_sync.vqs', environmentCount: 1, templateCount: 0, warnings: [],
    }],
    fetchLabConfig: [[labFetch], 'fetch_lab_config_cmd', { payload: labFetch }, {
      sourceUrl: labFetch.url, notModified: true, vqsText: null, etag: '"v1"', lastModified: null, contentSha256: null, contentLength: 0,
      kind: null, exportedAt: null, environmentCount: null, templateCount: null, warnings: [],
    }],
    syncLabConfig: [[{ ...labFetch, volumeName: null, language: 'en-US' }], 'sync_lab_config_cmd', { payload: { ...labFetch, volumeName: null, language: 'en-US' } }, {
      sourceUrl: labFetch.url, notModified: false, etag: '"v2"', lastModified: null, contentSha256: 'ab', templatesImported: 1, templatesSkipped: 0,
      environmentsStarted: 1, environmentsSkipped: 0, environmentTaskIds: ['import-conda-env-geo'], warnings: [],
    }],
  }),
]

function callOf(path: string): Call {
  const [domain, name] = path.split('.') as [Domain, string]
  return (api[domain] as unknown as Record<string, Call>)[name]
}

describe('api', () => {
  afterEach(removeFakeShell)

  it.each(rows)('%s sends %s with its argument object and answers the core\'s record', async (call, command, args, sent, answer) => {
    const shell = installFakeShell({ [command]: () => answer })
    await expect(callOf(call)(...(args as never[]))).resolves.toEqual(answer)
    expect(shell.invoke.mock.calls).toEqual([[command, sent]])
  })

  it('covers every command of the bridge client but the error report that the client sends itself', () => {
    const commands = [...rows.map(([, command]) => methodName(command)), 'reportFrontendError']
    expect(commands.sort()).toEqual(Object.keys(bridgeClient).sort())
  })

  it('reports a refused call as a failed command and rejects with the refusal', async () => {
    const refused = { success: false, code: 'CONDA_ENV_ERROR', message: '卷名称不能为空' }
    const shell = installFakeShell({ scan_conda_environments_cmd: refusal(refused.code, refused.message), report_frontend_error: () => null })
    await expect(api.conda.scanEnvironments(' ')).rejects.toEqual(refused)
    expect(shell.callsOf('report_frontend_error')).toEqual([{
      payload: { source: 'invoke', message: '[CONDA_ENV_ERROR] 卷名称不能为空', stack: null, url: null, line: null, col: null },
    }])
  })

  it('answers from the preview outside the shell, and from the core once a shell is there', async () => {
    await expect(api.conda.scanDisks()).resolves.toMatchObject({ disks: [{ name: 'Macintosh HD' }, { name: 'Field Data' }] })
    await expect(api.logs.export()).rejects.toThrow(NOT_IN_SHELL)
    const shell = installFakeShell({ scan_disks_cmd: () => ({ total: 0, disks: [] }) })
    await expect(api.conda.scanDisks()).resolves.toEqual({ total: 0, disks: [] })
    expect(shell.callsOf('scan_disks_cmd')).toHaveLength(1)
  })

  it('in the preview, hands what the page announces to its own listeners until they stop', async () => {
    const heard: unknown[] = []
    const unlisten = await api.events.on('app-language-changed', (code) => heard.push(code))
    await api.events.announce('app-language-changed', 'fr-FR')
    unlisten()
    await api.events.announce('app-language-changed', 'es-ES')
    expect(heard).toEqual(['fr-FR'])
  })

  it('hands a subscribed event its payload until unsubscribed, and announces window events to the shell', async () => {
    const shell = installFakeShell({ 'plugin:event|emit': () => null })
    const heard: unknown[] = []
    const unlisten = await api.events.on('cli-task-progress', (payload) => heard.push(payload.progress))
    shell.deliver('cli-task-progress', { taskId: 't1', progress: 0.5, message: 'waitLock' })
    unlisten()
    shell.deliver('cli-task-progress', { taskId: 't1', progress: 0.6, message: 'lockAcquired' })
    expect(heard).toEqual([0.5])
    await api.events.announce('app-language-changed', 'fr-FR')
    expect(shell.callsOf('plugin:event|emit')).toEqual([{ event: 'app-language-changed', payload: 'fr-FR' }])
  })
})
