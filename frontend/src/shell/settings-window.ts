// The settings window: a second top-level window of the same page set, at most one of it.
import {
  allWindowLabels,
  createWindow,
  currentMonitor,
  isInsideShell,
  primaryMonitor,
  windowByLabel,
  type LogicalSize,
  type Monitor,
  type ShellWindow,
} from './shell'

export const SETTINGS_WINDOW_LABEL = 'settings'

const MAX_SIZE = { width: 600, height: 700 }
const MIN_SIZE = { width: 480, height: 520 }
const MONITOR_MARGIN = { width: 64, height: 96 }
const FALLBACK_MONITOR: LogicalSize = { width: 1440, height: 900 }

export interface SettingsWindowSize {
  width: number
  height: number
  minWidth: number
  minHeight: number
}

/** The window's size on a monitor of this logical size: a margin left free, within 480 × 520 and 600 × 700. */
export function settingsWindowSize(monitor: LogicalSize): SettingsWindowSize {
  const width = Math.round(Math.min(MAX_SIZE.width, Math.max(MIN_SIZE.width, monitor.width - MONITOR_MARGIN.width)))
  const height = Math.round(Math.min(MAX_SIZE.height, Math.max(MIN_SIZE.height, monitor.height - MONITOR_MARGIN.height)))
  return { width, height, minWidth: Math.min(MIN_SIZE.width, width), minHeight: Math.min(MIN_SIZE.height, height) }
}

function logicalSize(monitor: Monitor): LogicalSize {
  return { width: monitor.size.width / monitor.scaleFactor, height: monitor.size.height / monitor.scaleFactor }
}

/** The current monitor, else the primary one, in logical pixels; 1440 × 900 when neither is known. */
async function monitorSize(): Promise<LogicalSize> {
  try {
    const monitor = (await currentMonitor()) ?? (await primaryMonitor())
    return monitor ? logicalSize(monitor) : FALLBACK_MONITOR
  } catch {
    return FALLBACK_MONITOR
  }
}

/** Whether the settings window exists; never in the preview. */
export async function settingsWindowExists(): Promise<boolean> {
  if (!isInsideShell()) return false
  return (await allWindowLabels()).includes(SETTINGS_WINDOW_LABEL)
}

const onWindows = () => document.documentElement.getAttribute('data-os') === 'windows'

/** Brings the settings window forward, creating it when there is none; none in the preview. */
export async function openSettingsWindow(): Promise<ShellWindow | null> {
  if (!isInsideShell()) return null
  if (await settingsWindowExists()) {
    const existing = windowByLabel(SETTINGS_WINDOW_LABEL)
    await existing.unminimize().catch(() => {})
    try {
      await existing.show()
      await existing.setFocus()
    } catch (error) {
      console.warn('[settings-window] focus failed:', error)
    }
    return existing
  }
  const size = settingsWindowSize(await monitorSize())
  try {
    return await createWindow({
      label: SETTINGS_WINDOW_LABEL,
      url: '/',
      title: 'Settings',
      ...size,
      resizable: true,
      center: true,
      focus: true,
      visible: true,
      transparent: true,
      hiddenTitle: true,
      titleBarStyle: 'Overlay',
      trafficLightPosition: { x: 14, y: 18 },
      // On Windows the view draws its own window controls.
      ...(onWindows() ? { decorations: false } : {}),
    })
  } catch (error) {
    throw error || new Error('Failed to create settings window')
  }
}
