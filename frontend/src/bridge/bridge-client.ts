import { invoke } from '../shell/shell'
import { wrapCommand, type Envelope } from './envelope'

type CamelCase<S extends string> = S extends `${infer Head}_${infer Tail}` ? `${Head}${Capitalize<CamelCase<Tail>>}` : S

// Commands by the argument object they are sent with.
const withoutArgs = [
  'open_log_dir', 'export_logs', 'get_settings', 'get_startup_context', 'check_welcome_environment',
  'ensure_welcome_environment_cmd', 'cancel_welcome_environment_download_cmd', 'verify_welcome_environment_cmd', 'check_welcome_gcloud_login',
  'start_welcome_gcloud_login', 'cancel_welcome_gcloud_login', 'scan_disks_cmd', 'scan_gpus_cmd', 'detect_gee_account_cmd',
  'logout_gee_account_cmd', 'relogin_gee_account_cmd', 'detect_gee_projects_cmd',
] as const
const unwrappedWithoutArgs = ['get_log_dir', 'get_app_version', 'take_pending_open_vqt_paths'] as const
const withPayload = [
  'export_devices_cmd', 'parse_devices_vqn_cmd', 'export_lab_config_cmd', 'fetch_lab_config_cmd',
  'sync_lab_config_cmd', 'activate_conda_environment_cmd', 'deactivate_conda_environment_cmd',
  'create_conda_environment_cmd', 'create_conda_and_env_cmd', 'add_conda_packages_cmd',
  'delete_conda_environment_cmd', 'export_conda_environment_cmd', 'parse_conda_environment_yml_cmd',
  'import_conda_environment_cmd', 'list_conda_templates_cmd', 'create_conda_template_cmd',
  'update_conda_template_cmd', 'delete_conda_template_cmd', 'export_conda_template_cmd',
  'parse_conda_template_vqt_cmd', 'import_conda_template_cmd', 'search_geo_packages_cmd',
  'set_active_gee_organization_cmd', 'detect_gee_tasks_cmd', 'list_cached_gee_tasks_cmd',
  'detect_billing_accounts_cmd', 'detect_gee_project_members_cmd', 'create_gee_project_cmd',
  'check_gee_project_registration_cmd', 'get_gee_project_status_cmd', 'delete_gee_project_cmd',
] as const
const unwrappedWithPayload = ['report_frontend_error'] as const
const withArgs = [
  'scan_conda_environments_cmd', 'load_conda_env_cache_cmd', 'revalidate_conda_env_cache_cmd',
  'detect_activated_conda_cmd',
] as const

type Wrapped<A extends unknown[]> = <T = unknown>(...args: A) => Promise<Envelope<T>>
type Raw<A extends unknown[]> = <T = unknown>(...args: A) => Promise<T>

export type BridgeClient =
  { [K in (typeof withoutArgs)[number] as CamelCase<K>]: Wrapped<[]> } &
  { [K in (typeof unwrappedWithoutArgs)[number] as CamelCase<K>]: Raw<[]> } &
  { [K in (typeof withPayload)[number] as CamelCase<K>]: Wrapped<[payload: unknown]> } &
  { [K in (typeof unwrappedWithPayload)[number] as CamelCase<K>]: Raw<[payload: unknown]> } &
  { [K in (typeof withArgs)[number] as CamelCase<K>]: Wrapped<[args: unknown]> } & {
    patchSettings: Wrapped<[patch: unknown]>
    showSystemNotification: Wrapped<[title: string, body: string]>
    stopCliTask: Wrapped<[taskId: string]>
    startCliTask: Wrapped<[taskId: string, tool: string, args: string[], cwd: string | null, timeoutSecs: number | null]>
  }

export function methodName(command: string): string {
  return command.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase())
}

type ArgumentBuilder = (...values: never[]) => Record<string, unknown>

const argumentShapes: [readonly string[], ArgumentBuilder, boolean][] = [
  [withoutArgs, () => ({}), true],
  [unwrappedWithoutArgs, () => ({}), false],
  [withPayload, (payload: unknown) => ({ payload }), true],
  [unwrappedWithPayload, (payload: unknown) => ({ payload }), false],
  [withArgs, (args: unknown) => ({ args }), true],
  [['patch_settings'], (patch: unknown) => ({ patch }), true],
  [['show_system_notification'], (title: string, body: string) => ({ title, body }), true],
  [['stop_cli_task'], (taskId: string) => ({ taskId }), true],
  [
    ['start_cli_task'],
    (taskId: string, tool: string, args: string[], cwd: string | null, timeoutSecs: number | null) =>
      ({ taskId, tool, args, cwd, timeoutSecs }),
    true,
  ],
]

function buildClient(): BridgeClient {
  const client: Record<string, (...values: never[]) => Promise<unknown>> = {}
  for (const [commands, build, wrapped] of argumentShapes) {
    for (const command of commands) {
      client[methodName(command)] = (...values: never[]) => {
        const sent = invoke(command, build(...values))
        return wrapped ? wrapCommand(sent) : sent
      }
    }
  }
  return client as unknown as BridgeClient
}

/** Every command of the core's bridge, one method each. */
export const bridgeClient: BridgeClient = buildClient()
