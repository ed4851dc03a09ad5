import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { catalogueFor } from '../../../src/i18n/text-tables'
import { useUpdateCheck } from '../../../src/dashboard/updates'
import { installFakeShell, refusal, removeFakeShell, type Responder } from '../support/fake-shell'

const NOW = new Date('2025-06-15T12:00:00Z')
const daysAgo = (days: number) => new Date(NOW.getTime() - days * 86400000).toISOString()

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  removeFakeShell()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function setUp(responders: Record<string, Responder>, jobRunning = false) {
  const shell = installFakeShell({
    get_settings: () => ({ auto_check_update: true, update_check_frequency: 'weekly', last_update_check_at: null }),
    patch_settings: () => ({}),
    'plugin:updater|check': () => ({ rid: 4, version: '0.5.0', body: 'notes' }),
    'plugin:resources|close': () => null,
    ...responders,
  })
  const updates = useUpdateCheck({ texts: ref(catalogueFor('en-US')), jobRunning: ref(jobRunning), now: () => NOW, intervalMs: 1000 })
  return { shell, updates }
}

describe('the automatic update check', () => {
  it.each([
    ['due', daysAgo(7), 1],
    ['not due', daysAgo(6), 0],
    ['never run', null, 1],
  ])('probes at start when %s', async (_case, last, probes) => {
    const { shell, updates } = setUp({ get_settings: () => ({ last_update_check_at: last }) })
    await updates.start()
    await flushPromises()
    updates.stop()
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(probes)
  })

  it('records the check, releases the offer and shows the toast for its version', async () => {
    const { shell, updates } = setUp({})
    await updates.probe()
    expect(shell.callsOf('plugin:resources|close')).toEqual([{ rid: 4 }])
    expect(shell.callsOf('patch_settings')).toEqual([{ patch: { lastUpdateCheckAt: NOW.toISOString() } }])
    expect(updates.prefs.value.lastUpdateCheckAt).toBe(NOW.toISOString())
    expect(updates.toastVisible.value).toBe(true)
    expect(updates.message.value).toBe('Tessellar Studio 0.5.0 is available. Install now?')
  })

  it('stays silent and records nothing when the updater fails', async () => {
    const { shell, updates } = setUp({ 'plugin:updater|check': refusal('X', 'offline') })
    await updates.probe()
    expect(shell.callsOf('patch_settings')).toEqual([])
    expect(updates.toastVisible.value).toBe(false)
  })

  it('runs one probe at a time and repeats on its timer while still due', async () => {
    vi.useFakeTimers({ now: NOW })
    let fail: (reason: unknown) => void = () => {}
    const { shell, updates } = setUp({ 'plugin:updater|check': () => new Promise((_resolve, reject) => (fail = reject)) })
    await updates.start()
    await vi.advanceTimersByTimeAsync(3000)
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(1)
    // A failed probe records no check, so the next tick probes again.
    fail('offline')
    await vi.advanceTimersByTimeAsync(1000)
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(2)
    updates.stop()
  })

  it('follows preferences another window saved, then checks', async () => {
    const { shell, updates } = setUp({})
    await updates.onPrefsChanged({ autoCheckUpdate: false, updateCheckFrequency: 'monthly' })
    expect(updates.prefs.value).toMatchObject({ autoCheckUpdate: false, updateCheckFrequency: 'monthly' })
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(0)
    await updates.onPrefsChanged({ autoCheckUpdate: true, updateCheckFrequency: 'yearly' })
    expect(updates.prefs.value.updateCheckFrequency).toBe('monthly')
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(1)
  })
})

describe('installing an update', () => {
  it('downloads, shows the progress and restarts', async () => {
    // The download reports on the channel the page named, before it settles.
    let deliver: (event: string, payload: unknown) => void = () => {}
    const { shell, updates } = setUp({
      'plugin:updater|download_and_install': (args) => {
        deliver(String(args.onEvent), { event: 'Started', data: { contentLength: null } })
        deliver(String(args.onEvent), { event: 'Progress', data: { chunkLength: 10 } })
        return null
      },
      'plugin:process|restart': () => null,
    })
    deliver = shell.deliver
    updates.show('0.5.0')
    await updates.install()
    expect(updates.status.value).toBe('Downloading 0.5.0… 0%')
    expect(shell.callsOf('plugin:process|restart')).toHaveLength(1)
  })

  it('shows the failure in the toast and lets the user try again', async () => {
    const { updates } = setUp({ 'plugin:updater|download_and_install': refusal('X', 'bad signature') })
    updates.show('0.5.0')
    await updates.install()
    expect(updates.status.value).toBe('Failed to install the update. Please try again.')
    expect(updates.installing.value).toBe(false)
    expect(console.error).toHaveBeenCalledWith('[dashboard] install update failed:', expect.anything())
  })

  it('hides the toast when the update is gone', async () => {
    const { updates } = setUp({ 'plugin:updater|check': () => null })
    updates.show('0.5.0')
    await updates.install()
    expect(updates.toastVisible.value).toBe(false)
  })

  it('is refused while a background job runs, saying why', async () => {
    const { shell, updates } = setUp({}, true)
    updates.show('0.5.0')
    await updates.install()
    expect(shell.callsOf('plugin:updater|check')).toEqual([])
    expect(updates.status.value).toBe('A task is running. Installing restarts the app and would stop it, so wait until the task ends.')
  })

  it('keeps the toast with Later while installing, and clears it otherwise', async () => {
    const { updates } = setUp({ 'plugin:updater|check': () => new Promise(() => {}) })
    updates.show('0.5.0')
    void updates.install()
    updates.later()
    expect(updates.toastVisible.value).toBe(true)
  })
})
