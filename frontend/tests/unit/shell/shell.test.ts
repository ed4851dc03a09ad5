import { afterEach, describe, expect, it } from 'vitest'
import * as shellModule from '../../../src/shell/shell'
import { installFakeShell, removeFakeShell } from '../support/fake-shell'

afterEach(removeFakeShell)

describe('shell operations', () => {
  const win = () => shellModule.windowByLabel('settings')
  it.each([
    ['emit', () => shellModule.emit('app-language-changed', 'fr-FR'), 'plugin:event|emit', { event: 'app-language-changed', payload: 'fr-FR' }],
    ['set min size', () => win().setMinSize({ width: 480, height: 520 }), 'plugin:window|set_min_size', { label: 'settings', value: { width: 480, height: 520 } }],
    ['minimize', () => win().minimize(), 'plugin:window|minimize', { label: 'settings' }],
    ['show', () => win().show(), 'plugin:window|show', { label: 'settings' }],
    ['set focus', () => win().setFocus(), 'plugin:window|set_focus', { label: 'settings' }],
    ['unminimize', () => win().unminimize(), 'plugin:window|unminimize', { label: 'settings' }],
    ['set title', () => win().setTitle('Réglages'), 'plugin:window|set_title', { label: 'settings', value: 'Réglages' }],
    ['list windows', () => shellModule.allWindowLabels(), 'plugin:window|get_all_windows', {}],
    ['create a window', () => shellModule.createWindow({ label: 'settings', url: 'index.html', title: 'S', width: 600, height: 700 }),
      'plugin:webview|create_webview_window', { options: { label: 'settings', url: 'index.html', title: 'S', width: 600, height: 700 } }],
    ['current monitor', () => shellModule.currentMonitor(), 'plugin:window|current_monitor', { label: 'main' }],
    ['open a URL', () => shellModule.openUrl('https://example.org'), 'plugin:opener|open_url', { url: 'https://example.org' }],
    ['notification permission', () => shellModule.isNotificationPermissionGranted(), 'plugin:notification|is_permission_granted', {}],
    ['request notification permission', () => shellModule.requestNotificationPermission(), 'plugin:notification|request_permission', {}],
    ['update check', () => shellModule.checkForUpdate(), 'plugin:updater|check', {}],
    ['release a handle', () => shellModule.closeResource(7), 'plugin:resources|close', { rid: 7 }],
    ['restart', () => shellModule.restartProcess(), 'plugin:process|restart', {}],
  ])('%s', async (_case, call, cmd, args) => {
    const shell = installFakeShell({ [cmd]: () => null })
    await call()
    expect(shell.invoke).toHaveBeenCalledWith(cmd, args)
  })

  it.each([
    [{ rid: 3, version: '0.5.0', body: null }, { rid: 3, version: '0.5.0', body: '' }],
    [null, null],
  ])('reads the update offer %j', async (answer, offer) => {
    installFakeShell({ 'plugin:updater|check': () => answer })
    await expect(shellModule.checkForUpdate()).resolves.toEqual(offer)
  })

  it('passes install progress from its own channel and stops listening after', async () => {
    const progress: unknown[] = []
    const shell = installFakeShell({
      'plugin:updater|download_and_install': (args) => {
        shell.deliver(String(args.onEvent), { event: 'Progress', data: { chunkLength: 10 } })
        return null
      },
    })
    await shellModule.downloadAndInstallUpdate(3, (p) => progress.push(p))
    expect(progress).toEqual([{ event: 'Progress', data: { chunkLength: 10 } }])
    const channel = String(shell.callsOf('plugin:updater|download_and_install')[0].onEvent)
    expect(shell.listenerCount(channel)).toBe(0)
  })

  it('refuses every call outside the shell and calls the page main', async () => {
    expect(shellModule.isInsideShell()).toBe(false)
    expect(shellModule.currentWindowLabel()).toBe('main')
    await expect(shellModule.invoke('get_settings')).rejects.toThrow(shellModule.NOT_IN_SHELL)
  })

  it.each([
    [{ windowLabel: 'settings' }, 'settings'],
    [{ windowLabel: '  ' }, 'main'],
    [{}, 'main'],
  ])('reads the window label from %j', (meta, label) => {
    window.__TESSELLAR_META__ = meta
    expect(shellModule.isInsideShell()).toBe(true)
    expect(shellModule.currentWindowLabel()).toBe(label)
  })
})
