import type { Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { LANGUAGE_CODES } from '../../src/i18n/languages'
import { MAIN_CATALOGUE } from '../../src/i18n/text-tables'
import { startHarness, type Harness } from './support/harness'
import {
  callsOf,
  emitEvent,
  installMockShell,
  mockShellCalls,
  releaseHeld,
  scriptAnswers,
  storedSettings,
  type MockAnswer,
} from './support/mock-shell'

let harness: Harness
const pages: Page[] = []

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())
afterEach(async () => {
  await Promise.all(pages.splice(0).map((page) => page.close()))
})

const refusal = (message: string, code = 'INTERNAL_ERROR'): MockAnswer => ({ error: { success: false, code, message } })

const organizations = [
  { organizationId: '101', displayName: 'north.example', directoryCustomerId: null, canCreateProjects: true },
  { organizationId: '202', displayName: 'south.example', directoryCustomerId: null, canCreateProjects: false },
]
const signedIn = { active_account: 'ana@north.example', username: 'Ana Silva', organization_id: '101', organizations }
const signedOut = { active_account: '', username: '', organization_id: '', organizations: [] }

interface OpenOptions {
  settings?: Record<string, unknown>
  answers?: Record<string, MockAnswer[]>
  storage?: Record<string, string>
}

/** Storage seeded once per tab, so a reload (the window opened again) keeps what the page stored. */
async function seedStorage(page: Page, storage: Record<string, string>): Promise<void> {
  await page.addInitScript((seed) => {
    if (sessionStorage.getItem('__seeded')) return
    sessionStorage.setItem('__seeded', '1')
    localStorage.clear()
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value)
  }, storage)
}

/** Every clip the page starts, by its file name without the build's hash, instead of sound. */
async function recordSounds(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const clipName = (url: string) => (url.split('/').pop() ?? '').replace(/-[\w-]{8}(?=\.mp3$)/, '')
    const played: string[] = []
    Object.defineProperty(window, '__played', { value: played })
    HTMLMediaElement.prototype.play = function play(this: HTMLMediaElement) {
      played.push(clipName(this.src))
      return Promise.resolve()
    }
  })
}

const played = (page: Page) => page.evaluate(() => (window as unknown as { __played: string[] }).__played)

async function openSettings(options: OpenOptions = {}): Promise<Page> {
  const page = await harness.context.newPage()
  pages.push(page)
  await page.setViewportSize({ width: 600, height: 700 })
  await seedStorage(page, options.storage ?? {})
  await recordSounds(page)
  await installMockShell(page, {
    windowLabel: 'settings',
    settings: { language: 'en-US', theme: 'light', welcome_completed: true, gcloud: signedIn, ...options.settings },
    answers: {
      get_app_version: [{ value: '0.4.1-beta.1' }],
      'plugin:window|set_title': [{ value: null }],
      'plugin:window|close': [{ value: null }],
      'plugin:opener|open_url': [{ value: null }],
      ...options.answers,
    },
  })
  await page.goto(harness.url)
  await page.locator('.settings-window').waitFor()
  // Loading ends by titling the window.
  await expect.poll(() => callsOf(page, 'plugin:window|set_title')).toHaveLength(1)
  return page
}

/** The saves and announcements in the order the page sent them. */
async function savesAndEvents(page: Page): Promise<unknown[]> {
  return (await mockShellCalls(page))
    .filter((call) => call.cmd === 'patch_settings' || call.cmd === 'plugin:event|emit')
    .map((call) => (call.cmd === 'patch_settings' ? { patch: call.args.patch } : { emit: call.args.event, payload: call.args.payload }))
}

const radio = (page: Page, group: string, name: string) => page.getByRole('radiogroup', { name: group }).getByRole('radio', { name })
// The hints of the rows, a failure's headline among them.
const statusTexts = (page: Page) => page.getByRole('tabpanel').locator('[role="status"]:visible, .failure-notice__headline:visible').allTextContents()
const tab = (page: Page, name: string) => page.getByRole('tab', { name })

describe('the settings window opening', () => {
  it('shows what is stored and writes nothing back', async () => {
    const page = await openSettings({ settings: { auto_check_update: false, update_check_frequency: 'monthly', theme: 'dark' } })
    await expect(radio(page, 'Auto Updates', 'Off').isChecked()).resolves.toBe(true)
    await expect(page.getByRole('button', { name: 'Check Frequency' }).isDisabled()).resolves.toBe(true)
    await expect(page.getByRole('button', { name: 'Check Frequency' }).textContent()).resolves.toContain('Monthly')
    await expect(radio(page, 'Theme', 'Dark').isChecked()).resolves.toBe(true)
    expect(await savesAndEvents(page)).toEqual([])
    const calls = (await mockShellCalls(page)).map((call) => call.cmd)
    expect(calls).toEqual(expect.arrayContaining(['get_startup_context', 'get_settings', 'plugin:window|set_title']))
    // The start-up context gave the version: it is not asked again.
    expect(calls).not.toContain('get_app_version')
    expect(await callsOf(page, 'plugin:window|set_title')).toEqual([{ label: 'settings', value: 'Settings' }])
    expect(await page.locator('.settings-form-label').first().textContent()).toBe('Auto Updates:')
  })

  it('still saves the first change when loading failed', async () => {
    const page = await openSettings({ answers: { get_settings: [refusal('settings unreadable')] } })
    await page.getByRole('button', { name: 'Check Frequency' }).click()
    await page.getByRole('option', { name: 'Daily' }).click()
    expect(await savesAndEvents(page)).toEqual([
      { patch: { updateCheckFrequency: 'daily' } },
      { emit: 'app-update-prefs-changed', payload: { autoCheckUpdate: true, updateCheckFrequency: 'daily' } },
    ])
  })

  it('starts on General with every page mounted and shows the footer only on About', async () => {
    const page = await openSettings()
    await expect(page.locator('.settings-window-title').textContent()).resolves.toBe('General')
    expect(await page.locator('.settings-page').count()).toBe(5)
    expect(await page.locator('.settings-window-footer').count()).toBe(0)
    await tab(page, 'About').click()
    await expect(page.locator('.settings-window-title').textContent()).resolves.toBe('About')
    await expect(page.locator('.settings-window-footer__version').textContent()).resolves.toContain('Version 0.4.1-beta.1 (Build 202609)')
    await expect(page.getByRole('tabpanel').locator('.settings-account-value:visible').textContent()).resolves.toBe('0.4.1-beta.1')
  })

  it('shows "—" for an unknown version', async () => {
    const page = await openSettings({
      answers: { get_startup_context: [{ value: { version: '', theme: 'light', systemTheme: 'light', resolvedTheme: 'light', language: 'en-US', welcomeCompleted: true } }], get_app_version: [refusal('no version')] },
    })
    await tab(page, 'About').click()
    await expect(page.getByRole('tabpanel').locator('.settings-account-value:visible').textContent()).resolves.toBe('—')
    await expect(page.locator('.settings-window-footer__version').textContent()).resolves.toContain('Version — (Build 202609)')
  })
})

describe('a choice on the General page', () => {
  it.each<[string, (page: Page) => Promise<void>, unknown[]]>([
    ['automatic updates off', (page) => radio(page, 'Auto Updates', 'Off').check(), [
      { patch: { autoCheckUpdate: false } },
      { emit: 'app-update-prefs-changed', payload: { autoCheckUpdate: false, updateCheckFrequency: 'weekly' } },
    ]],
    ['a frequency', async (page) => {
      await page.getByRole('button', { name: 'Check Frequency' }).click()
      await page.getByRole('option', { name: 'Monthly' }).click()
    }, [
      { patch: { updateCheckFrequency: 'monthly' } },
      { emit: 'app-update-prefs-changed', payload: { autoCheckUpdate: true, updateCheckFrequency: 'monthly' } },
    ]],
    ['a theme', (page) => radio(page, 'Theme', 'Dark').check(), [
      { patch: { theme: 'dark' } },
      { emit: 'app-theme-changed', payload: { preference: 'dark', systemTheme: 'light', resolvedTheme: 'dark' } },
    ]],
    ['a language', async (page) => {
      await page.getByRole('button', { name: 'Language' }).click()
      await page.getByRole('option', { name: 'Español' }).click()
    }, [{ patch: { language: 'es-ES' } }, { emit: 'app-language-changed', payload: 'es-ES' }]],
  ])('%s is saved once, then announced', async (_case, choose, expected) => {
    const page = await openSettings()
    await choose(page)
    await expect.poll(() => savesAndEvents(page)).toEqual(expected)
  })

  it('applies a theme and a language to the page at once', async () => {
    const page = await openSettings()
    await radio(page, 'Theme', 'Dark').check()
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark')
    await page.getByRole('button', { name: 'Language' }).click()
    await page.getByRole('option', { name: 'Français' }).click()
    await expect(page.locator('.settings-window-title').textContent()).resolves.toBe('Général')
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('fr-FR')
  })

  it('announces the current frequency when automatic checks come back on', async () => {
    const page = await openSettings({ settings: { auto_check_update: false, update_check_frequency: 'daily' } })
    await radio(page, 'Auto Updates', 'On').check()
    await expect.poll(() => savesAndEvents(page)).toEqual([
      { patch: { autoCheckUpdate: true } },
      { emit: 'app-update-prefs-changed', payload: { autoCheckUpdate: true, updateCheckFrequency: 'daily' } },
    ])
    await expect(page.getByRole('button', { name: 'Check Frequency' }).isEnabled()).resolves.toBe(true)
  })

  it('writes nothing for the theme that is already active', async () => {
    const page = await openSettings({ settings: { theme: 'light' } })
    await radio(page, 'Theme', 'Light').check()
    expect(await savesAndEvents(page)).toEqual([])
  })

  it('closes the frequency menu when automatic checks are turned off', async () => {
    const page = await openSettings()
    await page.getByRole('button', { name: 'Check Frequency' }).click()
    await expect(page.getByRole('listbox', { name: 'Check Frequency' }).count()).resolves.toBe(1)
    await radio(page, 'Auto Updates', 'Off').check()
    await expect(page.getByRole('listbox').count()).resolves.toBe(0)
  })
})

describe('a refused save', () => {
  const refused = { patch_settings: [{ ...refusal('保存配置失败: disk full', 'CONFIG_PARSE_FAILED') }] }

  it.each<[string, (page: Page) => Promise<void>, (page: Page) => Promise<void>]>([
    ['a theme', (page) => radio(page, 'Theme', 'Dark').click(), async (page) => {
      await expect.poll(() => radio(page, 'Theme', 'Light').isChecked()).toBe(true)
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBeNull()
    }],
    ['a language', async (page) => {
      await page.getByRole('button', { name: 'Language' }).click()
      await page.getByRole('option', { name: 'Français' }).click()
    }, async (page) => {
      await expect.poll(() => page.getByRole('button', { name: 'Language' }).textContent()).toContain('English')
      await expect(page.locator('.settings-window-title').textContent()).resolves.toBe('General')
    }],
    ['automatic updates', (page) => radio(page, 'Auto Updates', 'Off').click(), async (page) => {
      await expect.poll(() => radio(page, 'Auto Updates', 'On').isChecked()).toBe(true)
    }],
    ['a frequency', async (page) => {
      await page.getByRole('button', { name: 'Check Frequency' }).click()
      await page.getByRole('option', { name: 'Daily' }).click()
    }, async (page) => {
      await expect.poll(() => page.getByRole('button', { name: 'Check Frequency' }).textContent()).toContain('Weekly')
    }],
  ])('of %s puts the previous choice back, says so, and tells no window', async (_case, choose, shownAgain) => {
    const page = await openSettings({ answers: refused })
    await choose(page)
    await shownAgain(page)
    await expect.poll(() => statusTexts(page)).toEqual(['Couldn’t save this change. Please try again.'])
    expect(await callsOf(page, 'plugin:event|emit')).toEqual([])
    const reports = await callsOf(page, 'report_frontend_error')
    expect(reports.map((call) => (call.payload as { message: string }).message)).toEqual(['[CONFIG_PARSE_FAILED] 保存配置失败: disk full'])
  })

  it('clears its hint at the next choice', async () => {
    const page = await openSettings({ answers: refused })
    await page.getByRole('button', { name: 'Language' }).click()
    await page.getByRole('option', { name: 'Español' }).click()
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe('en-US')
    // The next choice clears the hint.
    await scriptAnswers(page, 'patch_settings', [])
    await radio(page, 'Theme', 'Dark').check()
    await expect.poll(() => statusTexts(page)).toEqual([])
  })
})

describe('menus and keys', () => {
  it('Escape closes the open menu first, then the window', async () => {
    const page = await openSettings()
    await page.getByRole('button', { name: 'Language' }).click()
    await page.keyboard.press('Escape')
    await expect(page.getByRole('listbox').count()).resolves.toBe(0)
    expect(await callsOf(page, 'plugin:window|close')).toEqual([])
    await page.keyboard.press('Escape')
    await expect.poll(() => callsOf(page, 'plugin:window|close')).toEqual([{ label: 'settings' }])
  })

  it('keeps one menu open; a press outside closes it', async () => {
    const page = await openSettings()
    await page.getByRole('button', { name: 'GEE Success Sound' }).click()
    await page.getByRole('button', { name: 'Language' }).click()
    await expect(page.getByRole('listbox').count()).resolves.toBe(1)
    await expect(page.getByRole('listbox', { name: 'Language' }).count()).resolves.toBe(1)
    await page.locator('.settings-window-title').click()
    await expect(page.getByRole('listbox').count()).resolves.toBe(0)
  })

  it('works tabs, radios and options from the keyboard', async () => {
    const page = await openSettings()
    await tab(page, 'Sync').focus()
    await page.keyboard.press('Enter')
    await expect(page.locator('.settings-window-title').textContent()).resolves.toBe('Sync')
    await tab(page, 'General').focus()
    await page.keyboard.press('Space')
    await expect(page.locator('.settings-window-title').textContent()).resolves.toBe('General')

    await page.getByRole('button', { name: 'Language' }).focus()
    await page.keyboard.press('Enter')
    await page.keyboard.press('Tab')
    await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('English')
    await page.keyboard.press('Tab')
    await page.keyboard.press('Space')
    await expect.poll(() => savesAndEvents(page)).toEqual([{ patch: { language: 'es-ES' } }, { emit: 'app-language-changed', payload: 'es-ES' }])

    await radio(page, 'Tema', 'Claro').focus()
    await page.keyboard.press('ArrowRight')
    await expect.poll(() => callsOf(page, 'patch_settings')).toContainEqual({ patch: { theme: 'dark' } })
  })
})

describe('choices of the other window', () => {
  it('switch the texts without saving', async () => {
    const page = await openSettings()
    await emitEvent(page, 'app-language-changed', 'fr-FR')
    await expect.poll(() => page.getByRole('tab').allTextContents()).toEqual(['Général', 'Google Cloud', 'Synchroniser', 'Données et confidentialité', 'À propos'])
    await emitEvent(page, 'app-theme-changed', { preference: 'dark', systemTheme: 'light', resolvedTheme: 'dark' })
    await expect.poll(() => radio(page, 'Thème', 'Sombre').isChecked()).toBe(true)
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark')
    expect(await savesAndEvents(page)).toEqual([])
  })
})

describe('Check Now', () => {
  it.each<[string, MockAnswer[], string, boolean]>([
    ['no update', [{ value: null }], "You're up to date", true],
    ['an offer without a version', [{ value: { rid: 4, version: '', body: '' } }], "You're up to date", true],
    ['an update', [{ value: { rid: 7, version: '0.5.0', body: 'Faster scans' } }], 'Update 0.5.0 available', true],
    ['a failing updater', [refusal('manifest unreachable')], 'Update check failed', false],
  ])('with %s', async (_case, check, hint, recorded) => {
    const page = await openSettings({ answers: { 'plugin:updater|check': check, 'plugin:resources|close': [{ value: null }] } })
    await page.getByRole('button', { name: 'Check Now' }).click()
    await expect.poll(() => statusTexts(page)).toEqual([hint])
    const stored = await storedSettings(page)
    if (recorded) expect(Date.parse(String(stored.last_update_check_at))).toBeGreaterThan(Date.now() - 60_000)
    else expect(stored.last_update_check_at).toBeNull()
    const offered = (check[0].value as { rid?: number } | null)?.rid
    expect(await callsOf(page, 'plugin:resources|close')).toEqual(offered ? [{ rid: offered }] : [])
    const announced = (await callsOf(page, 'plugin:event|emit')).filter((call) => call.event === 'app-update-available')
    expect(announced).toEqual(hint.startsWith('Update 0.5.0') ? [{ event: 'app-update-available', payload: { version: '0.5.0', body: 'Faster scans' } }] : [])
  })

  it('gives a failed check\'s reason behind Details, and tells it again in the language switched to', async () => {
    const page = await openSettings({ answers: { 'plugin:updater|check': [refusal('https://updates.example/latest.json: Could not resolve host: updates.example')] } })
    await page.getByRole('button', { name: 'Check Now' }).click()
    const notice = page.locator('.failure-notice')
    await notice.locator('.failure-notice__headline', { hasText: 'Update check failed' }).waitFor()
    await notice.getByText('Details').click()
    expect(await notice.locator('.failure-notice__text').innerText()).toBe('https://updates.example/latest.json: Could not resolve host: updates.example')
    await emitEvent(page, 'app-language-changed', 'fr-FR')
    await notice.locator('.failure-notice__headline', { hasText: 'Échec de la vérification des mises à jour' }).waitFor()
    await notice.getByText('Détails').waitFor()
  })

  it('shows "Checking…" and takes no second check meanwhile', async () => {
    const page = await openSettings({ answers: { 'plugin:updater|check': [{ value: null, hold: 'check' }] } })
    const button = page.getByRole('button', { name: 'Check Now' })
    await button.click()
    await expect.poll(() => statusTexts(page)).toEqual(['Checking…'])
    await expect(button.isDisabled()).resolves.toBe(true)
    await releaseHeld(page, 'check')
    await expect.poll(() => statusTexts(page)).toEqual(["You're up to date"])
    expect(await callsOf(page, 'plugin:updater|check')).toHaveLength(1)
  })
})

describe('task alerts', () => {
  it('stores the sound choices and previews them on the shared player', async () => {
    const page = await openSettings({ storage: { 'tessellar.gee-sounds': '{"enabled":true,"successId":"resonance","failedId":"nonsense"}' } })
    await expect(page.getByRole('button', { name: 'GEE Success Sound' }).textContent()).resolves.toContain('Resonance')
    await expect(page.getByRole('button', { name: 'GEE Failure Sound' }).textContent()).resolves.toContain('Spring')
    await page.getByRole('button', { name: 'Preview' }).first().click()
    await page.getByRole('button', { name: 'GEE Failure Sound' }).click()
    await page.getByRole('option', { name: 'Bamboo' }).click()
    await page.getByRole('button', { name: 'Preview' }).nth(1).click()
    await expect.poll(() => played(page)).toEqual(['prism-success.mp3', 'bamboo-failed.mp3'])
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('tessellar.gee-sounds')))!)).toEqual({ enabled: true, successId: 'resonance', failedId: 'bamboo' })
    const sources = () => page.locator('audio.settings-sound-audio').evaluateAll((audios) => audios.map((a) => (a as HTMLAudioElement).src))
    await expect.poll(sources).toHaveLength(2)
    expect((await sources()).map((src) => src.split('/').pop()?.replace(/-[\w-]{8}(?=\.mp3$)/, ''))).toEqual(['prism-success.mp3', 'bamboo-failed.mp3'])
  })

  it('hides both sound rows when sounds are turned off, and shows the choices again', async () => {
    const page = await openSettings({ storage: { 'tessellar.gee-sounds': '{"successId":"orbit","failedId":"warp"}' } })
    await page.getByRole('button', { name: 'GEE Success Sound' }).click()
    await radio(page, 'GEE Task Sounds', 'Off').check()
    await expect(page.getByRole('listbox').count()).resolves.toBe(0)
    await expect(page.getByRole('button', { name: 'GEE Success Sound' }).count()).resolves.toBe(0)
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('tessellar.gee-sounds')))!)).toEqual({ enabled: false, successId: 'orbit', failedId: 'warp' })
    await radio(page, 'GEE Task Sounds', 'On').check()
    await expect(page.getByRole('button', { name: 'GEE Success Sound' }).textContent()).resolves.toContain('Orbit')
    await expect(page.getByRole('button', { name: 'GEE Failure Sound' }).textContent()).resolves.toContain('Warp')
  })

  it.each<[string, Record<string, MockAnswer[]>, boolean, string[]]>([
    ['allowed', { 'plugin:notification|is_permission_granted': [{ value: true }], show_system_notification: [{ value: null }] }, true, []],
    ['refused', {
      'plugin:notification|is_permission_granted': [{ value: false }],
      'plugin:notification|request_permission': [{ value: 'denied' }],
      show_system_notification: [refusal('系统通知失败: no notification server')],
    }, false, ['Notification permission was denied. Allow Tessellar Studio in system settings.']],
  ])('system alerts %s by the system', async (_case, answers, enabled, hints) => {
    const page = await openSettings({ answers })
    await radio(page, 'System Alerts', 'On').click()
    await expect.poll(() => radio(page, 'System Alerts', enabled ? 'On' : 'Off').isChecked()).toBe(true)
    await expect.poll(() => statusTexts(page)).toEqual(hints)
    expect(await callsOf(page, 'show_system_notification')).toEqual([{ title: 'System notifications enabled', body: 'You’ll be notified when a GEE task succeeds or fails.' }])
    expect(await page.evaluate(() => localStorage.getItem('tessellar.system-notification'))).toBe(JSON.stringify({ enabled }))
  })

  it('clears the permission hint at the next change of the switch', async () => {
    const page = await openSettings({
      storage: { 'tessellar.system-notification': '{"enabled":true}' },
      answers: { 'plugin:notification|is_permission_granted': [{ value: false }], 'plugin:notification|request_permission': [{ value: 'denied' }], show_system_notification: [refusal('no server')] },
    })
    await radio(page, 'System Alerts', 'Off').check()
    await radio(page, 'System Alerts', 'On').click()
    await expect.poll(() => statusTexts(page)).toHaveLength(1)
    await expect(radio(page, 'System Alerts', 'Off').isChecked()).resolves.toBe(true)
    await scriptAnswers(page, 'plugin:notification|request_permission', [{ value: 'granted' }])
    await radio(page, 'System Alerts', 'On').check()
    await expect.poll(() => statusTexts(page)).toEqual([])
    await radio(page, 'System Alerts', 'Off').check()
    expect(await page.evaluate(() => localStorage.getItem('tessellar.system-notification'))).toBe('{"enabled":false}')
  })
})

describe('the Google Cloud page', () => {
  const detected = {
    isLog: true, account: 'ana@north.example', username: 'Ana Silva',
    organization: organizations[0], organizations, canCreateProjects: true,
  }
  const accountRows = (page: Page) => page.getByRole('tabpanel').locator('.settings-account-value:visible').allTextContents()

  it('offers the toolchain while it is missing, and drops the offer once it is installed', async () => {
    const page = await openSettings({
      settings: { gcloud: signedOut },
      answers: {
        check_welcome_environment: [{ value: { isEnvExists: false, alreadyInstalled: false, progress: 0, message: '', dataDir: '/d', gcloudPath: null, pythonPath: null } }],
        ensure_welcome_environment_cmd: [{ value: { isEnvExists: true, alreadyInstalled: false, progress: 1, message: '', dataDir: '/d', gcloudPath: null, pythonPath: null } }],
      },
    })
    await tab(page, 'Google Cloud').click()
    const offer = page.getByRole('tabpanel').locator('.toolchain-offer')
    await expect.poll(() => offer.innerText()).toContain('The Google Cloud tool is not installed yet, so Google sign-in cannot start.')
    await offer.getByRole('button', { name: 'Install the local toolchain' }).click()
    await offer.waitFor({ state: 'detached' })
    expect(await callsOf(page, 'ensure_welcome_environment_cmd')).toHaveLength(1)
  })

  it('signs in through the browser, waits, and shows the account once the sign-in ends', async () => {
    const page = await openSettings({
      settings: { gcloud: signedOut },
      answers: {
        relogin_gee_account_cmd: [{ value: { logout: { success: true, message: '当前未登录 Google 账号' }, authUrl: 'https://accounts.google.com/o/oauth2/auth?x=1' } }],
        detect_gee_account_cmd: [{ value: { isLog: false, account: null, username: null, organization: null, organizations: [], canCreateProjects: false } }],
      },
    })
    await tab(page, 'Google Cloud').click()
    expect(await accountRows(page)).toEqual(['Not signed in', 'Not signed in'])
    await expect(page.getByRole('button', { name: 'Organization' }).isDisabled()).resolves.toBe(true)
    // Never signed in: nothing is done "again".
    await expect(page.getByRole('button', { name: 'Sign In Again' }).count()).resolves.toBe(0)
    await page.getByRole('button', { name: 'Sign In', exact: true }).click()
    await expect.poll(() => callsOf(page, 'plugin:opener|open_url')).toEqual([{ url: 'https://accounts.google.com/o/oauth2/auth?x=1' }])

    await page.getByRole('button', { name: 'Refresh' }).click()
    await expect.poll(() => statusTexts(page)).toEqual(['Not signed in yet'])
    await expect(page.getByRole('button', { name: 'Refresh' }).isEnabled()).resolves.toBe(true)

    await scriptAnswers(page, 'detect_gee_account_cmd', [{ value: detected }])
    await emitEvent(page, 'welcome-gcloud-auth-finished', { success: true, message: 'Google Application Default Credentials 登录成功' })
    await expect.poll(() => accountRows(page)).toEqual(['Ana Silva', 'ana@north.example'])
    await expect(page.getByRole('button', { name: 'Sign Out' }).isEnabled()).resolves.toBe(true)
    await expect(page.getByRole('button', { name: 'Organization' }).textContent()).resolves.toContain('north.example')
    expect(await statusTexts(page)).toEqual([])
  })

  it('shows the account of a sign-in that reports failure although the account is there', async () => {
    const page = await openSettings({
      settings: { gcloud: signedOut },
      answers: { relogin_gee_account_cmd: [{ value: { authUrl: '' } }], detect_gee_account_cmd: [{ value: detected }] },
    })
    await tab(page, 'Google Cloud').click()
    await page.getByRole('button', { name: 'Sign In', exact: true }).click()
    await page.getByRole('button', { name: 'Refresh' }).waitFor()
    await emitEvent(page, 'welcome-gcloud-auth-finished', { success: false, message: '登录流程结束，但未检测到有效 ADC' })
    await expect.poll(() => accountRows(page)).toEqual(['Ana Silva', 'ana@north.example'])
    expect(await callsOf(page, 'plugin:opener|open_url')).toEqual([])
  })

  it.each<[string, string, string]>([
    ['the sign-out before it is refused', '重新登录前退出失败: busy', 'The Google sign-in did not finish.'],
    ['another sign-in runs', '已有 Google 登录流程正在进行', 'Another Google sign-in or sign-out is still running. Wait for it to end, then try again.'],
  ])('a sign-in the core refuses tells its kind: %s', async (_case, reason, headline) => {
    const page = await openSettings({ settings: { gcloud: signedOut }, answers: { relogin_gee_account_cmd: [refusal(reason, 'GCLOUD_AUTH_ERROR')] } })
    await tab(page, 'Google Cloud').click()
    await page.getByRole('button', { name: 'Sign In', exact: true }).click()
    const notice = page.getByRole('tabpanel').getByRole('alert')
    await expect.poll(() => notice.locator('.failure-notice__headline').innerText()).toBe(headline)
    expect(await notice.locator('.failure-notice__text').textContent()).toBe(reason)
    expect(await page.getByRole('tabpanel').innerText()).not.toContain('Sign-in failed')
    await expect(page.getByRole('button', { name: 'Sign In', exact: true }).isEnabled()).resolves.toBe(true)
  })

  it('shows the address where the desktop cannot open it, and cancels the waiting sign-in', async () => {
    const page = await openSettings({
      settings: { gcloud: signedOut },
      answers: {
        relogin_gee_account_cmd: [{ value: { authUrl: 'https://accounts.google.com/x' } }],
        'plugin:opener|open_url': [{ error: 'Operation not supported' }],
        cancel_welcome_gcloud_login: [{ value: null }],
      },
    })
    await tab(page, 'Google Cloud').click()
    await page.getByRole('button', { name: 'Sign In', exact: true }).click()
    const address = page.getByRole('textbox', { name: 'Sign-in address' })
    await expect.poll(() => address.inputValue()).toBe('https://accounts.google.com/x')
    expect(await page.getByRole('tabpanel').getByRole('alert').count()).toBe(0)
    await page.getByRole('button', { name: 'Open again' }).click()
    await expect.poll(() => callsOf(page, 'plugin:opener|open_url')).toHaveLength(2)
    await page.getByRole('button', { name: 'Cancel sign-in' }).click()
    await expect.poll(() => callsOf(page, 'cancel_welcome_gcloud_login')).toEqual([{}])
    await expect.poll(() => statusTexts(page)).toContain('Sign-in cancelled.')
    await address.waitFor({ state: 'detached' })
    await expect(page.getByRole('button', { name: 'Sign In', exact: true }).isEnabled()).resolves.toBe(true)
  })

  it('shows Refresh instead of Sign In while the sign-in starts and waits, and Cancel only while it waits', async () => {
    const page = await openSettings({
      settings: { gcloud: signedOut },
      answers: {
        relogin_gee_account_cmd: [{ value: { authUrl: 'https://accounts.google.com/x' }, hold: 'relogin' }],
        cancel_welcome_gcloud_login: [{ value: null }],
      },
    })
    await tab(page, 'Google Cloud').click()
    await page.getByRole('button', { name: 'Sign In', exact: true }).click()
    const actions = () => page.getByRole('tabpanel').locator('.settings-action-btn').allTextContents()
    await expect.poll(actions).toEqual(['Refresh'])
    await releaseHeld(page, 'relogin')
    await expect.poll(actions).toEqual(['Refresh', 'Cancel sign-in'])
    await page.getByRole('button', { name: 'Cancel sign-in' }).click()
    await expect.poll(actions).toEqual(['Sign In'])
  })

  it('offers the installation instead of a failure when the sign-in finds the tool missing, and clears it after the install', async () => {
    const page = await openSettings({
      settings: { gcloud: signedOut },
      answers: {
        check_welcome_environment: [{ value: { isEnvExists: true, alreadyInstalled: true, progress: 1, message: '', dataDir: '/d', gcloudPath: null, pythonPath: null } }],
        relogin_gee_account_cmd: [refusal('未找到 gcloud: /d/google-cloud-sdk/bin/gcloud', 'GCLOUD_ERROR')],
        ensure_welcome_environment_cmd: [{ value: { isEnvExists: true, alreadyInstalled: false, progress: 1, message: '', dataDir: '/d', gcloudPath: null, pythonPath: null } }],
      },
    })
    await tab(page, 'Google Cloud').click()
    await page.getByRole('button', { name: 'Sign In', exact: true }).click()
    const offer = page.getByRole('tabpanel').locator('.toolchain-offer')
    await expect.poll(() => offer.innerText()).toContain('The Google Cloud tool is not installed yet, so Google sign-in cannot start.')
    const panel = () => page.getByRole('tabpanel').innerText()
    expect(await panel()).not.toContain('Sign-in failed')
    expect(await page.getByRole('tabpanel').locator('.failure-notice').count()).toBe(0)
    await offer.getByRole('button', { name: 'Install the local toolchain' }).click()
    await offer.waitFor({ state: 'detached' })
    expect(await panel()).not.toContain('not installed')
    expect(await page.getByRole('tabpanel').locator('.failure-notice').count()).toBe(0)
  })

  it('ignores a sign-in end it did not wait for', async () => {
    const page = await openSettings({ answers: { detect_gee_account_cmd: [{ value: detected }] } })
    await emitEvent(page, 'welcome-gcloud-auth-finished', { success: true })
    // Events arrive in order: once the next one is handled, the first one was too.
    await emitEvent(page, 'app-language-changed', 'es-ES')
    await expect.poll(() => page.locator('.settings-window-title').textContent()).toBe('General')
    await expect.poll(() => tab(page, 'Sincronizar').count()).toBe(1)
    expect(await callsOf(page, 'detect_gee_account_cmd')).toEqual([])
  })

  it.each<[string, MockAnswer[], string[], string[], string]>([
    ['signs out and offers to sign in again', [{ value: { success: true, message: '已退出 Google 账号（本地凭证已清除）' } }], ['Not signed in', 'Not signed in'], [], 'Sign In Again'],
    ['keeps the account when the sign-out fails', [refusal('Google 登录进行中，请稍后再退出', 'GCLOUD_AUTH_ERROR')], ['Ana Silva', 'ana@north.example'], ['Sign-out failed. Please try again.'], 'Sign Out'],
  ])('%s', async (_case, logout, rows, hints, action) => {
    const page = await openSettings({ answers: { logout_gee_account_cmd: logout } })
    await tab(page, 'Google Cloud').click()
    await page.getByRole('button', { name: 'Sign Out' }).click()
    await expect.poll(() => accountRows(page)).toEqual(rows)
    await expect.poll(() => statusTexts(page)).toEqual(hints)
    await expect(page.getByRole('button', { name: action, exact: true }).isEnabled()).resolves.toBe(true)
    expect(await callsOf(page, 'plugin:event|emit')).toEqual([])
  })

  it('switches the organisation through the core, or keeps the choice on screen when it fails', async () => {
    const switched = { organization: organizations[1], organizations, canCreateProjects: false }
    const page = await openSettings({
      answers: { set_active_gee_organization_cmd: [{ match: { organizationId: '202' }, value: switched }, refusal('组织 `101` 不在已探测列表中，请先刷新 Google 账号')] },
    })
    await tab(page, 'Google Cloud').click()
    const trigger = page.getByRole('button', { name: 'Organization' })
    await expect(page.getByText('Create under an organization root or Folder.', { exact: false }).count()).resolves.toBe(1)
    await trigger.click()
    const items = page.getByRole('treeitem')
    await expect(items.allTextContents()).resolves.toEqual(['north.example · Can create', 'south.example · No create'])
    await items.nth(1).click()
    await expect.poll(() => trigger.textContent()).toContain('south.example')
    expect(await callsOf(page, 'set_active_gee_organization_cmd')).toEqual([{ payload: { organizationId: '202' } }])

    await trigger.click()
    await page.getByRole('treeitem', { name: 'north.example · Can create' }).click()
    await expect.poll(() => statusTexts(page)).toEqual(['Failed to switch organization. Please try again'])
    await expect(trigger.textContent()).resolves.toContain('north.example')
    // A later switch that succeeds takes the failure's message away.
    await trigger.click()
    await page.getByRole('treeitem', { name: 'south.example · No create' }).click()
    await expect.poll(() => trigger.textContent()).toContain('south.example')
    await expect.poll(() => statusTexts(page)).toEqual([])
  })

  it('closes the menu without a call when the active organisation is chosen again', async () => {
    const page = await openSettings()
    await tab(page, 'Google Cloud').click()
    await page.getByRole('button', { name: 'Organization' }).click()
    await page.getByRole('treeitem', { name: 'north.example · Can create' }).click()
    await expect(page.getByRole('tree').count()).resolves.toBe(0)
    expect(await callsOf(page, 'set_active_gee_organization_cmd')).toEqual([])
  })

  it('shows "No organization" for an account without organisations', async () => {
    const page = await openSettings({ settings: { gcloud: { ...signedIn, organization_id: '', organizations: [] } } })
    await tab(page, 'Google Cloud').click()
    const trigger = page.getByRole('button', { name: 'Organization' })
    await expect(trigger.textContent()).resolves.toContain('No organization')
    await expect(trigger.isDisabled()).resolves.toBe(true)
  })
})

describe('the Sync page', () => {
  const first = 'https://lab.example.org/tessellar_lab_sync.vqs'
  const other = 'https://mirror.example.org/lab.vqs'

  async function syncAddress(page: Page, address: string): Promise<void> {
    const field = page.getByRole('textbox', { name: 'Import Sync Bundle' })
    await field.fill(address)
    await field.press('Enter')
  }

  it('asks conditionally only for the address that synced, and remembers the answer’s tag', async () => {
    const page = await openSettings({
      answers: {
        sync_lab_config_cmd: [
          { match: { url: first, ifNoneMatch: null }, value: { notModified: false, etag: '"v1"', templatesImported: 2, environmentsStarted: 3 } },
          { match: { url: first, ifNoneMatch: '"v1"' }, value: { notModified: true, etag: '"v2"', templatesImported: 0, environmentsStarted: 0 } },
          { match: { url: other }, error: { success: false, code: 'INTERNAL_ERROR', message: '拉取实验室同步包失败：HTTP 404（https://mirror.example.org/lab.vqs）' } },
        ],
      },
    })
    await tab(page, 'Sync').click()
    await syncAddress(page, `  ${first} `)
    await expect.poll(() => statusTexts(page)).toEqual(['Synced (2 templates, 3 env tasks)'])
    await syncAddress(page, first)
    await expect.poll(() => statusTexts(page)).toEqual(['Already up to date'])
    await syncAddress(page, other)
    await expect.poll(() => statusTexts(page)).toEqual(['Sync failed. Check the URL and try again.'])
    expect(await callsOf(page, 'sync_lab_config_cmd')).toEqual([
      { payload: { url: first, volumeName: null, ifNoneMatch: null, ifModifiedSince: null, language: 'en-US' } },
      { payload: { url: first, volumeName: null, ifNoneMatch: '"v1"', ifModifiedSince: null, language: 'en-US' } },
      { payload: { url: other, volumeName: null, ifNoneMatch: null, ifModifiedSince: null, language: 'en-US' } },
    ])
    expect(await page.evaluate(() => [localStorage.getItem('tessellar.labSync.url'), localStorage.getItem('tessellar.labSync.etag')])).toEqual([first, '"v2"'])

    // Opened again, the window shows the last address that synced, not the failed one.
    await page.reload()
    await tab(page, 'Sync').click()
    await expect(page.getByRole('textbox', { name: 'Import Sync Bundle' }).inputValue()).resolves.toBe(first)
  })

  it('shows only the busy block while a sync runs', async () => {
    const page = await openSettings({ answers: { sync_lab_config_cmd: [{ value: { notModified: false }, hold: 'sync' }] } })
    await tab(page, 'Sync').click()
    await syncAddress(page, first)
    const busy = page.locator('.settings-sync-busy')
    await expect(busy.textContent()).resolves.toContain('Syncing…')
    await expect(page.getByRole('button', { name: 'Import' }).count()).resolves.toBe(0)
    await tab(page, 'General').click()
    await tab(page, 'Sync').click()
    await expect(busy.count()).resolves.toBe(1)
    await releaseHeld(page, 'sync')
    await expect.poll(() => statusTexts(page)).toEqual(['Synced (0 templates, 0 env tasks)'])
  })

  it('asks for an address instead of syncing an empty one', async () => {
    const page = await openSettings()
    await tab(page, 'Sync').click()
    await expect(page.getByRole('button', { name: 'Import' }).isDisabled()).resolves.toBe(true)
    await page.getByRole('textbox', { name: 'Import Sync Bundle' }).press('Enter')
    await expect.poll(() => statusTexts(page)).toEqual(['Enter a subscription URL'])
    expect(await callsOf(page, 'sync_lab_config_cmd')).toEqual([])
  })

  it.each<[string, MockAnswer[], string[]]>([
    ['exports the lab bundle', [{ value: { outputPath: '/home/u/Downloads/tessellar_lab_sync.vqs' } }], ['Exported', 'Saved to /home/u/Downloads/tessellar_lab_sync.vqs']],
    ['says when the export fails', [refusal('写入临时导出包失败 /x: denied')], ['Export failed. Please try again.']],
  ])('%s', async (_case, answers, hints) => {
    const page = await openSettings({ answers: { export_lab_config_cmd: answers } })
    await tab(page, 'Sync').click()
    await page.getByRole('button', { name: 'Export Sync Bundle' }).click()
    await expect.poll(() => statusTexts(page)).toEqual(hints)
    expect(await callsOf(page, 'export_lab_config_cmd')).toEqual([{ payload: { outputPath: null, saveToDownloads: true, language: 'en-US' } }])
  })
})

describe('an export from the settings window', () => {
  it.each([
    ['Sync', 'Export Sync Bundle', 'export_lab_config_cmd', { outputPath: '/home/u/Downloads/tessellar_lab_sync.vqs' }, '/home/u/Downloads/tessellar_lab_sync.vqs'],
    ['Data & Privacy', 'Export Logs', 'export_logs', '/home/u/Downloads/Tessellar-logs-1.zip', '/home/u/Downloads/Tessellar-logs-1.zip'],
    ['Data & Privacy', 'One-Click Migrate', 'export_devices_cmd', { outputPath: '/home/u/Downloads/m.vqn' }, '/home/u/Downloads/m.vqn'],
  ])('on %s, %s shows its file in the file manager on request', async (pageTab, button, cmd, value, path) => {
    const page = await openSettings({ answers: { [cmd]: [{ value }], 'plugin:opener|reveal_item_in_dir': [{ value: null }] } })
    await tab(page, pageTab).click()
    await page.getByRole('button', { name: button }).click()
    await page.getByRole('tabpanel').getByRole('button', { name: 'Show in folder' }).click()
    await expect.poll(() => callsOf(page, 'plugin:opener|reveal_item_in_dir')).toEqual([{ path }])
  })
})

describe('the Data & Privacy page', () => {
  it.each<[string, MockAnswer[], string[]]>([
    ['exports the logs', [{ value: '/home/u/Downloads/Tessellar-logs-1.zip' }], ['Exported to your Downloads folder', 'Saved to /home/u/Downloads/Tessellar-logs-1.zip']],
    ['says when the log export fails', [refusal('打包日志失败: disk full')], ['Export failed. Please try again']],
  ])('%s', async (_case, answers, hints) => {
    const page = await openSettings({ answers: { export_logs: answers } })
    await tab(page, 'Data & Privacy').click()
    await page.getByRole('button', { name: 'Export Logs' }).click()
    await expect.poll(() => statusTexts(page)).toEqual(hints)
  })

  it('takes no second log export while one runs', async () => {
    const page = await openSettings({ answers: { export_logs: [{ value: '/x.zip', hold: 'logs' }] } })
    await tab(page, 'Data & Privacy').click()
    const button = page.getByRole('button', { name: 'Export Logs' })
    await button.click()
    await expect(button.textContent()).resolves.toContain('Exporting…')
    await button.click({ force: true })
    await releaseHeld(page, 'logs')
    await expect.poll(() => statusTexts(page)).toEqual(['Exported to your Downloads folder', 'Saved to /x.zip'])
    expect(await callsOf(page, 'export_logs')).toHaveLength(1)
  })

  it.each<[string, MockAnswer[], string[]]>([
    ['exports the migration pack', [{ value: { outputPath: '/home/u/Downloads/tessellar-migrate-x-1.vqn' } }], ['Migration pack exported', 'Saved to /home/u/Downloads/tessellar-migrate-x-1.vqn']],
    ['says when the migration export fails', [refusal('扫描私有环境失败 /x: denied')], ['One-click migrate failed. Check your network and try again.']],
  ])('%s', async (_case, answers, hints) => {
    const page = await openSettings({ answers: { export_devices_cmd: answers } })
    await tab(page, 'Data & Privacy').click()
    await page.getByRole('button', { name: 'One-Click Migrate' }).click()
    await expect.poll(() => statusTexts(page)).toEqual(hints)
    expect(await callsOf(page, 'export_devices_cmd')).toEqual([{ payload: { outputPath: null, saveToDownloads: true, language: 'en-US' } }])
  })

  it('opens the privacy policy and the footer’s links with the system’s browser', async () => {
    const page = await openSettings()
    await tab(page, 'Data & Privacy').click()
    await page.getByRole('button', { name: 'View Privacy Policy' }).click()
    await tab(page, 'About').click()
    await page.getByRole('button', { name: '[GitHub]' }).click()
    await page.getByRole('button', { name: '[Open Source Licenses]' }).click()
    const opened = (await callsOf(page, 'plugin:opener|open_url')).map((call) => call.url)
    expect(opened).toEqual([
      expect.stringMatching(/^https:\/\/.*privacy/),
      expect.stringMatching(/^https:\/\/github\.com\//),
      expect.stringMatching(/^https:\/\/.*licenses/),
    ])
  })

  it('shows a project page that no browser opens by its address, beside the link that was followed', async () => {
    const page = await openSettings({ answers: { 'plugin:opener|open_url': [{ error: 'no application opens https addresses' }] } })
    const sentence = 'No web browser is set up on this computer to open this link. Copy the address into a browser:'
    await tab(page, 'Data & Privacy').click()
    await page.getByRole('button', { name: 'View Privacy Policy' }).click()
    const beside = page.locator('.settings-form-row', { has: page.getByRole('button', { name: 'View Privacy Policy' }) }).locator('.link-address')
    await beside.getByText(sentence).waitFor()
    expect(await beside.getByRole('textbox', { name: 'Address' }).inputValue()).toMatch(/^https:\/\/.*privacy-policy/)
    expect(await page.locator('.settings-window-footer .link-address').count()).toBe(0)

    await tab(page, 'About').click()
    await page.getByRole('button', { name: '[GitHub]' }).click()
    const footer = page.locator('.settings-window-footer .link-address')
    await footer.getByText(sentence).waitFor()
    expect(await footer.getByRole('textbox', { name: 'Address' }).inputValue()).toBe('https://github.com/tessellar-studio/tessellar-studio')
  })
})

describe('five languages', () => {
  it.each(LANGUAGE_CODES)('%s: tabs, labels and network purposes in the language, the hosts unchanged', async (code) => {
    const texts = MAIN_CATALOGUE[code].settings
    const page = await openSettings({ settings: { language: code } })
    await expect(page.getByRole('tab').allTextContents()).resolves.toEqual([texts.general, texts.googleCloudTab, texts.syncTab, texts.dataPrivacy, texts.about])
    await expect(page.locator('.settings-form-label').first().textContent()).resolves.toBe(`${texts.autoCheckUpdate}${texts.labelEnd}`)
    await tab(page, texts.dataPrivacy).click()
    const lines = await page.locator('.settings-endpoint-line').allTextContents()
    expect(lines).toEqual(texts.networkEndpoints.map((entry) => `${entry.host}${texts.aside.replace('{text}', entry.purpose)}`))
    expect(lines[0]).toMatch(code.startsWith('zh') ? /^accounts\.google\.com（.+）$/ : /^accounts\.google\.com \(.+\)$/)
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(code)
  })
})

describe('the settings in the preview', () => {
  // The preview opens on the welcome flow; its stand-in is finished to reach the workspace.
  async function openPreviewWorkspace(page: Page): Promise<void> {
    await page.emulateMedia({ reducedMotion: 'reduce' })
    await page.goto(harness.workspaceUrl)
    await page.getByRole('button', { name: 'Finish welcome' }).click()
    await page.locator('.app-panel--dashboard-entering .dashboard').waitFor()
  }

  async function openPreviewSettings(): Promise<Page> {
    const page = await harness.context.newPage()
    pages.push(page)
    await page.setViewportSize({ width: 1200, height: 800 })
    await page.addInitScript(() => {
      const opened: unknown[] = []
      Object.defineProperty(window, '__opened', { value: opened })
      window.open = (...args: unknown[]) => {
        opened.push(args)
        return null
      }
    })
    await openPreviewWorkspace(page)
    await page.getByRole('button', { name: 'Settings' }).click()
    await page.getByRole('dialog', { name: 'Settings' }).waitFor()
    return page
  }

  it('embeds the view over the page with the sample account', async () => {
    const page = await openPreviewSettings()
    const dialog = page.getByRole('dialog', { name: 'Settings' })
    await expect(dialog.getAttribute('aria-modal')).resolves.toBe('true')
    await tab(page, 'Google Cloud').click()
    await page.getByRole('button', { name: 'Organization' }).click()
    const items = page.getByRole('treeitem')
    expect(await items.count()).toBe(6)
    const locked = page.locator('[role="treeitem"].settings-menu__option--locked')
    await expect(locked.allTextContents()).resolves.toEqual(['Finance · No create', 'hydro-institute.example · No create'])
    // A locked node ignores the press; an expander opens a node without choosing it.
    await locked.first().click({ force: true })
    await expect(page.getByRole('button', { name: 'Organization' }).textContent()).resolves.toContain('Remote Sensing')
    await page.getByRole('treeitem', { name: 'Remote Sensing · Can create' }).getByRole('button', { name: 'Expand' }).click()
    await expect(page.getByRole('treeitem', { name: 'Sentinel Archive · Can create' }).count()).resolves.toBe(1)
    await page.getByRole('treeitem', { name: 'Sentinel Archive · Can create' }).click()
    await expect(page.getByRole('button', { name: 'Organization' }).textContent()).resolves.toContain('Sentinel Archive')
    await tab(page, 'About').click()
    await expect(page.locator('.settings-window-footer__version').textContent()).resolves.toContain('browser-preview')
  })

  it('keeps expanders out of the tab order, and chooses tree items by keyboard', async () => {
    const page = await openPreviewSettings()
    await tab(page, 'Google Cloud').click()
    await page.getByRole('button', { name: 'Organization' }).click()
    expect(await page.getByRole('tree').getByRole('button').evaluateAll((buttons) => buttons.map((b) => (b as HTMLElement).tabIndex))).toEqual([-1, -1, -1])
    await page.getByRole('treeitem', { name: 'open-geo.example · Can create' }).focus()
    await page.keyboard.press('Enter')
    await expect(page.getByRole('button', { name: 'Organization' }).textContent()).resolves.toContain('open-geo.example')
  })

  it('answers locally: no log export, no sync, a failing migration export, no update check', async () => {
    const page = await openPreviewSettings()
    await page.getByRole('button', { name: 'Check Now' }).click()
    await expect.poll(() => statusTexts(page)).toEqual(['Check for updates in the app'])
    await tab(page, 'Sync').click()
    await expect(page.getByRole('button', { name: 'Export Sync Bundle' }).isDisabled()).resolves.toBe(true)
    await expect(page.getByRole('textbox', { name: 'Import Sync Bundle' }).isDisabled()).resolves.toBe(true)
    await tab(page, 'Data & Privacy').click()
    await expect(page.getByRole('button', { name: 'Export Logs' }).isDisabled()).resolves.toBe(true)
    await page.getByRole('button', { name: 'One-Click Migrate' }).click()
    await expect.poll(() => statusTexts(page)).toEqual(['One-click migrate failed. Check your network and try again.'])
    await page.getByRole('button', { name: 'View Privacy Policy' }).click()
    const opened = await page.evaluate(() => (window as unknown as { __opened: unknown[][] }).__opened)
    expect(opened).toEqual([[expect.stringMatching(/privacy/), '_blank', 'noopener,noreferrer']])
  })

  it('closes with Escape and takes a theme without saving anything', async () => {
    const page = await openPreviewSettings()
    await radio(page, 'Theme', 'Dark').check()
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark')
    await page.keyboard.press('Escape')
    await expect(page.getByRole('dialog', { name: 'Settings' }).count()).resolves.toBe(0)
    // The frame follows the theme the settings chose.
    await expect(page.locator('.theme-tab--active').textContent()).resolves.toBe('Dark')
  })

  it('hides a visible error toast while the settings are open', async () => {
    const page = await harness.context.newPage()
    pages.push(page)
    await openPreviewWorkspace(page)
    await page.evaluate(() => setTimeout(() => {
      throw new Error('boom')
    }))
    await page.getByRole('alert').waitFor()
    await page.getByRole('button', { name: 'Settings' }).click()
    await expect.poll(() => page.getByRole('alert').count()).toBe(0)
  })
})
