import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, refusal, removeFakeShell } from '../support/fake-shell'

// Module state (the de-duplication record, toast ids) is per page: load it fresh per test.
async function load() {
  vi.resetModules()
  const reporting = await import('../../../src/bridge/error-reporting')
  const { callCommand } = await import('../../../src/bridge/call-command')
  const { bridgeClient } = await import('../../../src/bridge/bridge-client')
  return { ...reporting, callCommand, bridgeClient }
}

describe('reportError', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(1_000_000)
  })
  afterEach(() => {
    vi.useRealTimers()
    removeFakeShell()
  })

  it.each([
    { name: 'same report within 800 ms is dropped', steps: [['a', 0], ['a', 799]], sent: ['a'] },
    { name: 'same report after 800 ms goes through', steps: [['a', 0], ['a', 800]], sent: ['a', 'a'] },
    { name: 'a dropped repeat does not extend the window', steps: [['a', 0], ['a', 500], ['a', 300]], sent: ['a', 'a'] },
    { name: 'alternating reports all go through', steps: [['a', 0], ['b', 100], ['a', 100]], sent: ['a', 'b', 'a'] },
  ])('$name', async ({ steps, sent }) => {
    const shell = installFakeShell({ report_frontend_error: () => null })
    const { reportError } = await load()
    for (const [message, advance] of steps as [string, number][]) {
      vi.advanceTimersByTime(advance)
      reportError({ source: 'window', message }, { toast: false })
    }
    expect(shell.callsOf('report_frontend_error').map((args) => (args.payload as { message: string }).message)).toEqual(sent)
  })

  it('keys on source and message, defaulting the source to manual', async () => {
    const shell = installFakeShell({ report_frontend_error: () => null })
    const { reportError } = await load()
    reportError({ message: 'm' }, { toast: false })
    reportError({ source: 'manual', message: 'm' }, { toast: false })
    reportError({ source: 'window', message: 'm' }, { toast: false })
    expect(shell.callsOf('report_frontend_error').map((args) => args.payload)).toEqual([
      { source: 'manual', message: 'm', stack: null, url: null, line: null, col: null },
      { source: 'window', message: 'm', stack: null, url: null, line: null, col: null },
    ])
  })

  it('sets the toast record before sending, unless suppressed', async () => {
    installFakeShell({ report_frontend_error: () => null })
    const { reportError, toastState, setToastSuppressed } = await load()
    reportError({ source: 'window', message: 'first' })
    expect(toastState.record).toEqual({ id: 1, source: 'window', code: 'FRONTEND_RUNTIME_ERROR', message: 'first', stack: undefined, at: 1_000_000 })
    reportError({ source: 'window', code: 'E', message: '' })
    expect(toastState.record).toMatchObject({ id: 2, code: 'E', message: 'UNKNOWN_ERROR' })
    setToastSuppressed(true)
    expect(toastState.record).toBeNull()
    reportError({ source: 'window', message: 'while suppressed' })
    expect(toastState.record).toBeNull()
  })

  it('writes a failed report to the console only', async () => {
    installFakeShell({ report_frontend_error: refusal('INTERNAL_ERROR', 'down') })
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { reportError } = await load()
    reportError({ source: 'manual', message: 'x' }, { toast: false })
    await vi.runAllTimersAsync()
    expect(consoleError).toHaveBeenCalledWith('[report_frontend_error] 上报失败:', { success: false, code: 'INTERNAL_ERROR', message: 'down' })
  })
})

describe('callCommand', () => {
  afterEach(removeFakeShell)

  it.each([
    {
      name: 'the core record',
      refusal: { success: false, code: 'TASK_NOT_FOUND', message: '任务不存在' },
      report: { source: 'invoke', message: '[TASK_NOT_FOUND] 任务不存在', stack: null, url: null, line: null, col: null },
    },
    {
      name: 'a plain text',
      refusal: 'Command plugin:window|set_min_size not allowed by ACL',
      report: { source: 'invoke', message: 'Command plugin:window|set_min_size not allowed by ACL', stack: null, url: null, line: null, col: null },
    },
  ])('reports a refusal ($name) and throws the refused value', async ({ refusal: refused, report }) => {
    const shell = installFakeShell({
      stop_cli_task: () => { throw refused },
      report_frontend_error: () => null,
    })
    const { callCommand, bridgeClient, toastState } = await load()
    await expect(callCommand(() => bridgeClient.stopCliTask('t1'))).rejects.toEqual(refused)
    expect(shell.callsOf('report_frontend_error')).toEqual([{ payload: report }])
    expect(toastState.record).toBeNull()
  })

  it('raises the toast with the refusal code when the caller asks for it', async () => {
    installFakeShell({ get_settings: refusal('CONFIG_PARSE_FAILED', 'broken'), report_frontend_error: () => null })
    const { callCommand, bridgeClient, toastState } = await load()
    await expect(callCommand(() => bridgeClient.getSettings(), { toast: true })).rejects.toBeTruthy()
    expect(toastState.record).toMatchObject({ source: 'invoke', code: 'CONFIG_PARSE_FAILED', message: '[CONFIG_PARSE_FAILED] broken' })
  })

  it('returns the data of an envelope and an unwrapped value unchanged', async () => {
    installFakeShell({ get_settings: () => ({ language: 'fr-FR' }), get_app_version: () => '0.4.1-beta.1' })
    const { callCommand, bridgeClient } = await load()
    await expect(callCommand(() => bridgeClient.getSettings())).resolves.toEqual({ language: 'fr-FR' })
    await expect(callCommand(() => bridgeClient.getAppVersion())).resolves.toBe('0.4.1-beta.1')
  })

  it('lets a script error of the bridge pass through unreported', async () => {
    const shell = installFakeShell({ get_settings: () => { throw new TypeError('bridge broke') }, report_frontend_error: () => null })
    const { callCommand, bridgeClient } = await load()
    await expect(callCommand(() => bridgeClient.getSettings())).rejects.toThrow('bridge broke')
    expect(shell.callsOf('report_frontend_error')).toEqual([])
  })
})
