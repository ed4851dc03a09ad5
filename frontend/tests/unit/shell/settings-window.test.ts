import { afterEach, describe, expect, it, vi } from 'vitest'
import { openSettingsWindow, settingsWindowExists, settingsWindowSize } from '../../../src/shell/settings-window'
import { installFakeShell, refusal, removeFakeShell, type Responder } from '../support/fake-shell'

afterEach(() => {
  removeFakeShell()
  document.documentElement.removeAttribute('data-os')
  vi.restoreAllMocks()
})

describe('the settings window size', () => {
  it.each([
    [{ width: 1920, height: 1080 }, { width: 600, height: 700 }],
    [{ width: 1440, height: 900 }, { width: 600, height: 700 }],
    [{ width: 1024, height: 600 }, { width: 600, height: 520 }],
    [{ width: 600, height: 760 }, { width: 536, height: 664 }],
    [{ width: 500, height: 500 }, { width: 480, height: 520 }],
    [{ width: 640.4, height: 750.6 }, { width: 576, height: 655 }],
  ])('on a %j monitor is %j, never below 480 × 520', (monitor, size) => {
    expect(settingsWindowSize(monitor)).toEqual({ ...size, minWidth: 480, minHeight: 520 })
  })
})

const windows = (...labels: string[]): Responder => () => labels
const monitor = (width: number, height: number, scaleFactor: number): Responder => () => ({ size: { width, height }, scaleFactor })

describe('opening the settings window', () => {
  it('brings back the one that exists, even when it cannot be un-minimised', async () => {
    const shell = installFakeShell({
      'plugin:window|get_all_windows': windows('main', 'settings'),
      'plugin:window|unminimize': refusal('X', 'not minimised'),
      'plugin:window|show': () => null,
      'plugin:window|set_focus': () => null,
    })
    const opened = await openSettingsWindow()
    expect(opened?.label).toBe('settings')
    expect(shell.invoke.mock.calls.map(([cmd, args]) => [cmd, args])).toEqual([
      ['plugin:window|get_all_windows', {}],
      ['plugin:window|unminimize', { label: 'settings' }],
      ['plugin:window|show', { label: 'settings' }],
      ['plugin:window|set_focus', { label: 'settings' }],
    ])
  })

  it('still answers the window when it cannot be focused', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    installFakeShell({
      'plugin:window|get_all_windows': windows('main', 'settings'),
      'plugin:window|unminimize': () => null,
      'plugin:window|show': refusal('X', 'gone'),
    })
    await expect(openSettingsWindow()).resolves.toMatchObject({ label: 'settings' })
    expect(console.warn).toHaveBeenCalledWith('[settings-window] focus failed:', { success: false, code: 'X', message: 'gone' })
  })

  it.each<[string, Record<string, Responder>, { width: number; height: number }]>([
    ['the current monitor in logical pixels', { 'plugin:window|current_monitor': monitor(2048, 1200, 2) }, { width: 1024, height: 600 }],
    ['the primary monitor when the current one is unknown', {
      'plugin:window|current_monitor': () => null,
      'plugin:window|primary_monitor': monitor(1000, 700, 1),
    }, { width: 1000, height: 700 }],
    ['1440 × 900 when no monitor is known', {
      'plugin:window|current_monitor': () => null,
      'plugin:window|primary_monitor': () => null,
    }, { width: 1440, height: 900 }],
    ['1440 × 900 when the query fails', { 'plugin:window|current_monitor': refusal('X', 'no monitor') }, { width: 1440, height: 900 }],
  ])('creates one sized from %s', async (_case, monitors, logical) => {
    const shell = installFakeShell({ 'plugin:window|get_all_windows': windows('main'), 'plugin:webview|create_webview_window': () => null, ...monitors })
    const opened = await openSettingsWindow()
    expect(opened?.label).toBe('settings')
    const [{ options }] = shell.callsOf('plugin:webview|create_webview_window') as [{ options: Record<string, unknown> }]
    expect(options).toEqual({
      label: 'settings', url: '/', title: 'Settings', ...settingsWindowSize(logical),
      resizable: true, center: true, focus: true, visible: true, transparent: true, hiddenTitle: true,
      titleBarStyle: 'Overlay', trafficLightPosition: { x: 14, y: 18 },
    })
  })

  it('draws its own window controls on Windows', async () => {
    document.documentElement.setAttribute('data-os', 'windows')
    const shell = installFakeShell({ 'plugin:window|get_all_windows': windows('main'), 'plugin:window|current_monitor': () => null, 'plugin:window|primary_monitor': () => null, 'plugin:webview|create_webview_window': () => null })
    await openSettingsWindow()
    expect(shell.callsOf('plugin:webview|create_webview_window')[0]).toMatchObject({ options: { decorations: false } })
  })

  it('rejects with the shell’s refusal, else with its own error', async () => {
    const noMonitor = { 'plugin:window|get_all_windows': windows('main'), 'plugin:window|current_monitor': () => null, 'plugin:window|primary_monitor': () => null }
    installFakeShell({ ...noMonitor, 'plugin:webview|create_webview_window': refusal('X', 'no display') })
    await expect(openSettingsWindow()).rejects.toMatchObject({ message: 'no display' })
    installFakeShell({ ...noMonitor, 'plugin:webview|create_webview_window': () => Promise.reject('') })
    await expect(openSettingsWindow()).rejects.toThrow('Failed to create settings window')
  })

  it('does nothing in the preview', async () => {
    await expect(openSettingsWindow()).resolves.toBeNull()
    await expect(settingsWindowExists()).resolves.toBe(false)
  })
})
