// The one way the page reaches the desktop shell. Inside the shell two frozen globals are
// injected at document start; outside it (a plain browser) the page runs as the preview and
// nothing here sends anything.

export type Unlisten = () => void
export type EventHandler = (payload: unknown) => void

export interface ShellIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: EventHandler): Unlisten | Promise<Unlisten>
}

export interface ShellMeta {
  windowLabel?: string
  os?: string
  /** Every animated frame is painted in software: the machine has no graphics processor. */
  paintsOnCpu?: boolean
}

declare global {
  interface Window {
    __TESSELLAR_IPC__?: ShellIpc
    __TESSELLAR_META__?: ShellMeta
  }
}

export const NOT_IN_SHELL = 'Tessellar shell bridge is unavailable outside the desktop window'

export function isInsideShell(): boolean {
  return typeof window !== 'undefined' && (window.__TESSELLAR_IPC__ != null || window.__TESSELLAR_META__ != null)
}

export function paintsOnCpu(): boolean {
  return typeof window !== 'undefined' && window.__TESSELLAR_META__?.paintsOnCpu === true
}

function ipc(): ShellIpc {
  const bridge = typeof window !== 'undefined' ? window.__TESSELLAR_IPC__ : undefined
  if (!bridge) throw new Error(NOT_IN_SHELL)
  return bridge
}

/** Sends a core command or a "plugin:SERVICE|OP" shell operation. */
export function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return ipc().invoke(cmd, args ?? {})
  } catch (error) {
    return Promise.reject(error)
  }
}

function plugin(service: string, op: string, args?: Record<string, unknown>): Promise<unknown> {
  return invoke(`plugin:${service}|${op}`, args)
}

// ---- events ----

export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  return await ipc().listen(event, handler)
}

/** Emits a window-to-window event; it reaches every window, the sender included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await plugin('event', 'emit', { event, payload: payload ?? null })
}

// ---- windows ----

export interface LogicalSize {
  width: number
  height: number
}

export interface WindowCreateOptions {
  label: string
  url: string
  title: string
  width: number
  height: number
  minWidth?: number
  minHeight?: number
  decorations?: boolean
  resizable?: boolean
  center?: boolean
  focus?: boolean
  visible?: boolean
  transparent?: boolean
  hiddenTitle?: boolean
  /** "Overlay": the content extends under the title bar. */
  titleBarStyle?: 'Visible' | 'Transparent' | 'Overlay'
  /** Where the window's own buttons sit, in logical pixels. */
  trafficLightPosition?: { x: number; y: number }
}

export interface Monitor {
  size: LogicalSize
  scaleFactor: number
}

/** Label of the window this page runs in ("main" when the shell gives none). */
export function currentWindowLabel(): string {
  const label = typeof window !== 'undefined' ? window.__TESSELLAR_META__?.windowLabel : undefined
  return typeof label === 'string' && label.trim() !== '' ? label : 'main'
}

export interface ShellWindow {
  readonly label: string
  setMinSize(size: LogicalSize): Promise<void>
  minimize(): Promise<void>
  toggleMaximize(): Promise<void>
  isMaximized(): Promise<boolean>
  close(): Promise<void>
  show(): Promise<void>
  setFocus(): Promise<void>
  unminimize(): Promise<void>
  setTitle(title: string): Promise<void>
  onResized(handler: EventHandler): Promise<Unlisten>
}

export function windowByLabel(label: string): ShellWindow {
  const op = (name: string, extra?: Record<string, unknown>) => plugin('window', name, { label, ...extra })
  return {
    label,
    setMinSize: async (size) => void (await op('set_min_size', { value: size })),
    minimize: async () => void (await op('minimize')),
    toggleMaximize: async () => void (await op('toggle_maximize')),
    isMaximized: async () => (await op('is_maximized')) === true,
    close: async () => void (await op('close')),
    show: async () => void (await op('show')),
    setFocus: async () => void (await op('set_focus')),
    unminimize: async () => void (await op('unminimize')),
    setTitle: async (title) => void (await op('set_title', { value: title })),
    onResized: (handler) => listen(`window://resized/${label}`, handler),
  }
}

export function currentWindow(): ShellWindow {
  return windowByLabel(currentWindowLabel())
}

/** Labels of the windows that exist now. */
export async function allWindowLabels(): Promise<string[]> {
  const labels = await plugin('window', 'get_all_windows')
  return Array.isArray(labels) ? labels.filter((l): l is string => typeof l === 'string') : []
}

export async function createWindow(options: WindowCreateOptions): Promise<ShellWindow> {
  await plugin('webview', 'create_webview_window', { options })
  return windowByLabel(options.label)
}

export function onWindowDestroyed(handler: EventHandler): Promise<Unlisten> {
  return listen('window://destroyed', handler)
}

function asMonitor(value: unknown): Monitor | null {
  if (!value || typeof value !== 'object') return null
  const record = value as { size?: Partial<LogicalSize>; scaleFactor?: unknown }
  const width = Number(record.size?.width)
  const height = Number(record.size?.height)
  if (!Number.isFinite(width) || !Number.isFinite(height)) return null
  const scale = Number(record.scaleFactor)
  return { size: { width, height }, scaleFactor: Number.isFinite(scale) && scale > 0 ? scale : 1 }
}

export async function currentMonitor(): Promise<Monitor | null> {
  return asMonitor(await plugin('window', 'current_monitor', { label: currentWindowLabel() }))
}

export async function primaryMonitor(): Promise<Monitor | null> {
  return asMonitor(await plugin('window', 'primary_monitor', { label: currentWindowLabel() }))
}

// ---- opener, notification permission, updater, process ----

export async function openUrl(url: string): Promise<void> {
  await plugin('opener', 'open_url', { url })
}

/** Shows the file manager with the item selected. */
export async function revealItemInDir(path: string): Promise<void> {
  await plugin('opener', 'reveal_item_in_dir', { path })
}

export async function isNotificationPermissionGranted(): Promise<boolean> {
  return (await plugin('notification', 'is_permission_granted')) === true
}

/** Asks the user; answers "granted", "denied" or "default". */
export async function requestNotificationPermission(): Promise<string> {
  return String(await plugin('notification', 'request_permission'))
}

export interface UpdateOffer {
  rid: number
  version: string
  body: string
}

export type UpdateProgress =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

/** Asks the updater for a newer release; null when there is none. */
export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const answer = await plugin('updater', 'check')
  if (!answer || typeof answer !== 'object') return null
  const record = answer as Record<string, unknown>
  return {
    rid: Number(record.rid),
    version: record.version == null ? '' : String(record.version),
    body: record.body == null ? '' : String(record.body),
  }
}

let progressChannelCount = 0

/** Downloads and installs an offered update; progress arrives on a page-chosen event name. */
export async function downloadAndInstallUpdate(rid: number, onProgress: (progress: UpdateProgress) => void): Promise<void> {
  progressChannelCount += 1
  const channel = `updater://progress/${rid}/${progressChannelCount}`
  const unlisten = await listen(channel, (payload) => onProgress(payload as UpdateProgress))
  try {
    await plugin('updater', 'download_and_install', { rid, onEvent: channel })
  } finally {
    unlisten()
  }
}

/** Releases a handle the shell holds for the page (an update offer). */
export async function closeResource(rid: number): Promise<void> {
  await plugin('resources', 'close', { rid })
}

export async function restartProcess(): Promise<void> {
  await plugin('process', 'restart')
}

/** Quits as the menu does: the shell stops the running tasks before it ends. */
export async function quitApplication(): Promise<void> {
  await plugin('process', 'exit')
}

// ---- log forwarding ----

export interface ShellLogRecord {
  level: number
  message: string
}

/** Subscribes to the core's log records ("log://log"). */
export function onLogRecord(handler: (record: ShellLogRecord) => void): Promise<Unlisten> {
  return listen('log://log', (payload) => {
    const record = (payload ?? {}) as Partial<ShellLogRecord>
    handler({ level: Number(record.level), message: String(record.message ?? '') })
  })
}
