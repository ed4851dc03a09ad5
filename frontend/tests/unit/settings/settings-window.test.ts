import { afterEach, describe, expect, it, vi } from 'vitest'
import { openSettingsWindow, settingsWindowExists, settingsWindowSize } from '../../../src/settings/settings-window'
import { installFakeShell, refusal, removeFakeShell, type Responder } from '../support/fake-shell'

afterEach(() => {
  removeFakeShell()
  vi.restoreAllMocks()
})

describe('the settings window size', () => {
  it.each([
    [{ width: 1920, height: 1080 }, { width: 600, height: 700 }],
    [{ width: 1440, height: 900 }, { width: 600, height: 700 }],
    [{ width: 1024, height: 600 }, { width: 600, height: 520 }],
    [{ width: 500, height: 500 }, { width: 480, height: 520 }],
  ])('for a %j monitor is %j, never below 480 × 520', (monitor, size) => {
    expect(settingsWindowSize(monitor)).toEqual({ ...size, minWidth: 480, minHeight: 520 })
  })
})

const windows = (...labels: string[]): Responder => () => labels

describe('opening the settings window', () => {
  it('brings back the one that exists instead of creating a second', async () => {
    const shell = installFakeShell({
      'plugin:window|get_all_windows': windows('main', 'settings'),
      'plugin:window|unminimize': refusal('X', 'not minimised'),
      'plugin:window|show': () => null,
      'plugin:window|set_focus': () => null,
    })
    const opened = await openSettingsWindow()
    expect(opened?.label).toBe('settings')
    expect(shell.invoke.mock.calls.map(([cmd]) => cmd)).toEqual([
      'plugin:window|get_all_windows', 'plugin:window|unminimize', 'plugin:window|show', 'plugin:window|set_focus',
    ])
  })

  it.each<[string, Record<string, Responder>, { width: number; height: number }]>([
    ['the current monitor in logical pixels', { 'plugin:window|current_monitor': () => ({ size: { width: 2048, height: 1200 }, scaleFactor: 2 }) }, { width: 1024, height: 600 }],
    ['the primary monitor when the current is unknown', {
      'plugin:window|current_monitor': () => null,
      'plugin:window|primary_monitor': () => ({ size: { width: 1000, height: 700 }, scaleFactor: 1 }),
    }, { width: 1000, height: 700 }],
    ['1440 × 900 when the query fails', { 'plugin:window|current_monitor': refusal('X', 'no monitor') }, { width: 1440, height: 900 }],
  ])('creates one sized from %s', async (_case, monitors, logical) => {
    const shell = installFakeShell({ 'plugin:window|get_all_windows': windows('main'), 'plugin:webview|create_webview_window': () => null, ...monitors })
    const opened = await openSettingsWindow()
    expect(opened?.label).toBe('settings')
    const [{ options }] = shell.callsOf('plugin:webview|create_webview_window') as [{ options: Record<string, unknown> }]
    expect(options).toMatchObject({
      label: 'settings', url: '/', title: 'Settings', ...settingsWindowSize(logical),
      resizable: true, center: true, focus: true, visible: true, titleBarStyle: 'Overlay', hiddenTitle: true,
    })
    expect(options).not.toHaveProperty('decorations')
  })

  it('rejects with the shell’s refusal, else with its own error', async () => {
    installFakeShell({ 'plugin:window|get_all_windows': windows('main'), 'plugin:window|current_monitor': () => null, 'plugin:window|primary_monitor': () => null, 'plugin:webview|create_webview_window': refusal('X', 'no display') })
    await expect(openSettingsWindow()).rejects.toMatchObject({ message: 'no display' })
    installFakeShell({ 'plugin:window|get_all_windows': windows('main'), 'plugin:window|current_monitor': () => null, 'plugin:window|primary_monitor': () => null, 'plugin:webview|create_webview_window': () => Promise.reject('') })
    await expect(openSettingsWindow()).rejects.toThrow('Failed to create settings window')
  })

  it('does nothing in the preview', async () => {
    await expect(openSettingsWindow()).resolves.toBeNull()
    await expect(settingsWindowExists()).resolves.toBe(false)
  })
})
