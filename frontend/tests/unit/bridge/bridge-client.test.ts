import { afterEach, describe, expect, it } from 'vitest'
import { bridgeClient } from '../../../src/bridge/bridge-client'
import { installFakeShell, removeFakeShell } from '../support/fake-shell'

const P = { some: 'record' }
const noArgs = [
  'get_log_dir', 'get_app_version', 'open_log_dir', 'export_logs', 'get_settings', 'get_startup_context',
  'take_pending_open_vqt_paths', 'check_welcome_environment', 'ensure_welcome_environment_cmd',
  'cancel_welcome_environment_download_cmd', 'verify_welcome_environment_cmd', 'check_welcome_gcloud_login', 'start_welcome_gcloud_login', 'cancel_welcome_gcloud_login', 'scan_disks_cmd',
  'scan_gpus_cmd', 'detect_gee_account_cmd', 'logout_gee_account_cmd', 'relogin_gee_account_cmd', 'detect_gee_projects_cmd',
]
const payloadArg = [
  'report_frontend_error', 'export_devices_cmd', 'parse_devices_vqn_cmd', 'export_lab_config_cmd', 'fetch_lab_config_cmd',
  'sync_lab_config_cmd', 'activate_conda_environment_cmd', 'deactivate_conda_environment_cmd',
  'create_conda_environment_cmd', 'create_conda_and_env_cmd', 'add_conda_packages_cmd', 'delete_conda_environment_cmd',
  'export_conda_environment_cmd', 'parse_conda_environment_yml_cmd', 'import_conda_environment_cmd',
  'list_conda_templates_cmd', 'create_conda_template_cmd', 'update_conda_template_cmd', 'delete_conda_template_cmd',
  'export_conda_template_cmd', 'parse_conda_template_vqt_cmd', 'import_conda_template_cmd', 'search_geo_packages_cmd',
  'set_active_gee_organization_cmd', 'detect_gee_tasks_cmd', 'list_cached_gee_tasks_cmd', 'detect_billing_accounts_cmd',
  'detect_gee_project_members_cmd', 'create_gee_project_cmd', 'check_gee_project_registration_cmd',
  'get_gee_project_status_cmd', 'delete_gee_project_cmd',
]
const argsArg = ['scan_conda_environments_cmd', 'load_conda_env_cache_cmd', 'revalidate_conda_env_cache_cmd', 'detect_activated_conda_cmd']
const unwrapped = new Set(['get_log_dir', 'get_app_version', 'take_pending_open_vqt_paths', 'report_frontend_error'])

type Row = [command: string, method: string, call: unknown[], sent: Record<string, unknown>]
const rows: Row[] = [
  ...noArgs.map((c): Row => [c, '', [], {}]),
  ...payloadArg.map((c): Row => [c, '', [P], { payload: P }]),
  ...argsArg.map((c): Row => [c, '', [P], { args: P }]),
  ['patch_settings', 'patchSettings', [{ theme: 'dark' }], { patch: { theme: 'dark' } }],
  ['show_system_notification', 'showSystemNotification', ['T', 'B'], { title: 'T', body: 'B' }],
  ['stop_cli_task', 'stopCliTask', ['t1'], { taskId: 't1' }],
  ['start_cli_task', 'startCliTask', ['t1', 'gcloud', ['info'], null, 30], { taskId: 't1', tool: 'gcloud', args: ['info'], cwd: null, timeoutSecs: 30 }],
]

const camel = (c: string) => c.replace(/_([a-z0-9])/g, (_, x: string) => x.toUpperCase())

describe('bridgeClient', () => {
  afterEach(removeFakeShell)

  it('offers exactly the 60 commands', () => {
    expect(rows).toHaveLength(60)
    expect(Object.keys(bridgeClient).sort()).toEqual(rows.map(([c]) => camel(c)).sort())
  })

  it.each(rows)('%s sends its argument object', async (command, _m, call, sent) => {
    const shell = installFakeShell({ [command]: () => 'value' })
    const method = (bridgeClient as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[camel(command)]
    const result = await method(...call)
    expect(shell.invoke).toHaveBeenCalledWith(command, sent)
    expect(result).toEqual(unwrapped.has(command) ? 'value' : { status: 'ok', data: 'value' })
  })

  it('wraps a refusal as an error envelope and rejects an unwrapped method with the raw value', async () => {
    const refused = { success: false, code: 'IO_EXCEPTION', message: 'disk' }
    installFakeShell({ get_settings: () => { throw refused }, get_app_version: () => { throw refused } })
    await expect(bridgeClient.getSettings()).resolves.toEqual({ status: 'error', error: refused })
    await expect(bridgeClient.getAppVersion()).rejects.toEqual(refused)
  })
})
