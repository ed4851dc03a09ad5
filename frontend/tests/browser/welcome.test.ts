import { mkdtemp, rm, truncate, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { WELCOME_TIMINGS } from '../../src/welcome/timings'
import { startHarness, type Harness } from './support/harness'
import { callsOf, installMockShell, listenerCount, mockShellCalls, releaseHeld, scriptAnswers, type MockAnswer } from './support/mock-shell'

let harness: Harness
let files: string

beforeAll(async () => {
  harness = await startHarness()
  files = await mkdtemp(join(tmpdir(), 'tessellar-welcome-files-'))
})
afterAll(async () => {
  await harness?.close()
  await rm(files, { recursive: true, force: true })
})

const START = new Date('2025-03-01T09:00:00Z').getTime()

const refusal = (message: string, code = 'INTERNAL_ERROR') => ({ error: { success: false, code, message } })
const notSignedIn: MockAnswer = { value: { loggedIn: false, message: '尚未完成 Google ADC 登录' } }
const signedIn: MockAnswer = { value: { loggedIn: true, message: 'Google Application Default Credentials 已就绪' } }
const toolchainReady: MockAnswer = {
  value: { isEnvExists: true, alreadyInstalled: true, progress: 1, message: '本地研究环境已存在，跳过安装', dataDir: '/Users/lab/env', gcloudPath: null, pythonPath: null },
}
const AUTH_URL = 'https://accounts.google.com/o/oauth2/auth?client_id=standin'
const bundleResult = (ready: boolean, counts = { environmentCount: 2, templateCount: 1, geeTaskCount: 0 }) => ({
  value: {
    generatedBy: 'Tessellar', kind: 'device-migration', exportFormat: 1, exportedAt: '1735689600', sourceMachineId: 'machine-a',
    ...counts, environments: [], templates: [], geeTasks: [], warnings: [], readyToImport: ready, sourceBytes: 120,
  },
})

const defaultAnswers = (): Record<string, MockAnswer[]> => ({
  'plugin:opener|open_url': [{ value: null }],
  ensure_welcome_environment_cmd: [toolchainReady],
  check_welcome_gcloud_login: [notSignedIn],
  start_welcome_gcloud_login: [{ value: { authUrl: AUTH_URL } }],
})

interface OpenOptions {
  answers?: Record<string, MockAnswer[]>
  reducedMotion?: boolean
  paintsOnCpu?: boolean
}

/** The main window's first run in the scripted shell, on a paused clock at the introduction. */
async function openFlow({ answers = {}, reducedMotion = false, paintsOnCpu = false }: OpenOptions = {}): Promise<Page> {
  const page = await harness.context.newPage()
  await page.emulateMedia({ reducedMotion: reducedMotion ? 'reduce' : 'no-preference' })
  await installMockShell(page, {
    windowLabel: 'main',
    settings: { language: 'fr-FR', theme: 'light', welcome_completed: false },
    answers: { ...defaultAnswers(), ...answers },
    paintsOnCpu,
  })
  await page.clock.install({ time: START })
  await page.goto(harness.url)
  await page.locator('.first-page-line--title').waitFor()
  await page.clock.pauseAt(START + 3_600_000)
  return page
}

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true })
const focusedClass = (page: Page) => page.evaluate(() => document.activeElement?.className ?? '')
const shownPage = async (page: Page) =>
  page.evaluate(() => [...document.querySelectorAll<HTMLElement>('.welcome-content > .welcome-page')].findIndex((p) => p.style.display !== 'none'))

async function coreEvent(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([name, body]) => window.__TESSELLAR_IPC__!.invoke('plugin:event|emit', { event: name, payload: body }), [event, payload] as const)
  await page.clock.runFor(1)
}

/** The introduction's button may already be bouncing, so it is pressed where it is. */
const pressIntroNext = (page: Page) => button(page, 'Next step').click({ force: true })

async function toPrivacy(page: Page): Promise<void> {
  await pressIntroNext(page)
  await page.clock.runFor(900 + 1760)
}

async function toMigration(page: Page): Promise<void> {
  await toPrivacy(page)
  await page.getByRole('checkbox').check()
  await button(page, 'I have read and agree to the privacy & user terms').click()
  await page.locator('.change-machine-page').waitFor()
}

async function toBootstrap(page: Page): Promise<void> {
  await toMigration(page)
  await button(page, 'This is a new machine — skip').click()
  // A bootstrap that answers at once passes straight on to the sign-in.
  await expect.poll(() => shownPage(page)).toBeGreaterThanOrEqual(3)
}

async function chooseBundle(page: Page, name: string, content: string | { size: number }): Promise<void> {
  const path = join(files, name)
  if (typeof content === 'string') await writeFile(path, content)
  else {
    await writeFile(path, '')
    await truncate(path, content.size)
  }
  const chooser = page.waitForEvent('filechooser')
  await button(page, 'Import migration pack').click()
  await (await chooser).setFiles(path)
}

const BUNDLE = '# This file is a Tessellar device migration bundle (.vqn).\n{"generatedBy":"Tessellar"}\n'

describe('moving between the steps', () => {
  it('starts one transition for two quick presses and blocks back and next for 900 + 1760 ms', async () => {
    const page = await openFlow()
    expect(await focusedClass(page)).toContain('first-page-line--title')
    await pressIntroNext(page)
    await pressIntroNext(page)
    await page.clock.runFor(899)
    expect(await shownPage(page)).toBe(0)
    expect(await page.locator('.first-page-line--exit').count()).toBe(6)
    await page.clock.runFor(1)
    expect(await shownPage(page)).toBe(1)
    expect(await focusedClass(page)).toContain('privacy-page__title')
    expect(await page.locator('.privacy-page--entering').count()).toBe(1)
    await page.clock.runFor(1759)
    expect(await button(page, 'Back').isDisabled()).toBe(true)
    await page.clock.runFor(1)
    expect(await button(page, 'Back').isEnabled()).toBe(true)
    expect(await page.locator('.privacy-page--entering').count()).toBe(0)
    expect(await shownPage(page)).toBe(1)
    await page.close()
  })

  it('gates the privacy step on the consent, and going back unticks it', async () => {
    const page = await openFlow()
    await toPrivacy(page)
    const agree = button(page, 'I have read and agree to the privacy & user terms')
    expect(await agree.isDisabled()).toBe(true)
    await page.getByRole('checkbox').focus()
    await page.keyboard.press('Space')
    expect(await page.getByRole('checkbox').isChecked()).toBe(true)
    expect(await agree.isEnabled()).toBe(true)

    await button(page, 'Back').click()
    expect(await shownPage(page)).toBe(0)
    await toPrivacy(page)
    expect(await page.getByRole('checkbox').isChecked()).toBe(false)
    expect(await agree.isDisabled()).toBe(true)
    await page.close()
  })

  it('opens a policy link in the system browser, by pointer or Enter, without ticking the box', async () => {
    const page = await openFlow()
    await toPrivacy(page)
    await page.getByRole('link', { name: 'Privacy Policy' }).click()
    await page.getByRole('link', { name: 'User Terms' }).focus()
    await page.keyboard.press('Enter')
    const opened = (await callsOf(page, 'plugin:opener|open_url')).map((args) => args.url)
    expect(opened).toEqual([expect.stringMatching(/^https:\/\/.*privacy-policy/), expect.stringMatching(/^https:\/\/.*user-terms/)])
    expect(await page.getByRole('checkbox').isChecked()).toBe(false)
    expect(page.url()).toBe(harness.url)
    await page.close()
  })

  it('shows a policy page that no program opens by its address, logs it, and leaves the consent as it was', async () => {
    const page = await openFlow({ answers: { 'plugin:opener|open_url': [{ error: 'no application opens https addresses' }] } })
    await toPrivacy(page)
    await page.getByRole('checkbox').check()
    await page.getByRole('link', { name: 'Privacy Policy' }).click()
    const notice = page.locator('.link-address')
    await notice.getByText('No web browser is set up on this computer to open this link. Copy the address into a browser:').waitFor()
    expect(await notice.getByRole('textbox', { name: 'Address' }).inputValue()).toMatch(/^https:\/\/.*privacy-policy/)
    await notice.getByRole('button', { name: 'Copy' }).waitFor()
    expect(await page.getByRole('checkbox').isChecked()).toBe(true)
    await expect.poll(() => callsOf(page, 'report_frontend_error'))
      .toContainEqual({ payload: expect.objectContaining({ source: 'welcome', message: 'no application opens https addresses' }) })
    // The next step leaves the notice behind.
    await button(page, 'I have read and agree to the privacy & user terms').click()
    await page.locator('.change-machine-page').waitFor()
    expect(await notice.count()).toBe(0)
    await page.close()
  })

  it('tells an unopened policy page in the flow\'s language after the window\'s language changed', async () => {
    const page = await openFlow({ answers: { 'plugin:opener|open_url': [{ error: 'no application opens https addresses' }] } })
    await toPrivacy(page)
    await coreEvent(page, 'app-language-changed', 'zh-CN')
    await page.getByRole('link', { name: 'Privacy Policy' }).click()
    const notice = page.locator('.link-address')
    await notice.getByText('No web browser is set up on this computer to open this link. Copy the address into a browser:').waitFor()
    await notice.getByRole('button', { name: 'Copy' }).waitFor()
    await page.close()
  })
})

describe('the migration step', () => {
  it('refuses a blank file without calling the core, and a file over the limit unread', async () => {
    const page = await openFlow()
    await toMigration(page)
    expect(await button(page, 'Next step').isDisabled()).toBe(true)
    await chooseBundle(page, 'blank.vqn', '  \n\t \n')
    await page.locator('.change-machine-description', { hasText: 'Migration pack is empty' }).waitFor()
    await chooseBundle(page, 'huge.vqn', { size: 33_554_433 })
    await page.locator('.change-machine-description', { hasText: 'Migration pack is larger than 32 MiB' }).waitFor()
    expect(await callsOf(page, 'parse_devices_vqn_cmd')).toEqual([])
    expect(await page.locator('.change-machine-title').textContent()).toContain('Migration pack failed validation')
    expect(await button(page, 'Next step').isDisabled()).toBe(true)
    await page.close()
  })

  it('checks the same file twice, previews an accepted bundle and waits for next', async () => {
    const page = await openFlow({ answers: { parse_devices_vqn_cmd: [bundleResult(true)] } })
    await toMigration(page)
    await chooseBundle(page, 'old-mac.vqn', BUNDLE)
    await page.locator('.change-machine-summary', { hasText: 'Envs 2 · Templates 1 · GEE tasks 0' }).waitFor()
    expect(await page.locator('.change-machine-description').textContent()).toContain('Nothing has been imported')
    expect(await button(page, 'Import migration pack').count()).toBe(0)
    await button(page, 'Choose another file').click()
    await page.locator('.change-machine-title', { hasText: 'Migrating from another computer?' }).waitFor()
    expect(await focusedClass(page)).toContain('change-machine-title')
    // The decision stands: next stays enabled until the step reports again.
    expect(await button(page, 'Next step').isEnabled()).toBe(true)
    await chooseBundle(page, 'old-mac.vqn', BUNDLE)
    await page.locator('.change-machine-summary').waitFor()
    expect(await callsOf(page, 'parse_devices_vqn_cmd')).toEqual([
      { payload: { filePath: null, vqnText: BUNDLE } },
      { payload: { filePath: null, vqnText: BUNDLE } },
    ])
    await page.clock.runFor(5000)
    expect(await shownPage(page)).toBe(2)
    await button(page, 'Next step').click()
    await expect.poll(() => shownPage(page)).toBeGreaterThanOrEqual(3)
    expect(await callsOf(page, 'ensure_welcome_environment_cmd')).toHaveLength(1)
    await page.close()
  })

  it.each([
    ['a bundle the core does not find ready', bundleResult(false)],
    ['a bundle the core refuses', refusal('仅支持由 Tessellar 导出的换机包（缺少 generated-by: Tessellar migration-format 标识）')],
  ])('fails %s and keeps the choice open', async (_case, answer) => {
    const page = await openFlow({ answers: { parse_devices_vqn_cmd: [answer] } })
    const errors: string[] = []
    page.on('console', (message) => message.type() === 'error' && errors.push(message.text()))
    await toMigration(page)
    await chooseBundle(page, 'other.vqn', BUNDLE)
    await page.locator('.change-machine-title', { hasText: 'Migration pack failed validation' }).waitFor()
    expect(await page.locator('.change-machine-description').textContent()).toContain('One-click migrate')
    expect(errors).toContainEqual(expect.stringContaining('[welcome] parse .vqn failed:'))
    expect(await button(page, 'Import migration pack').isEnabled()).toBe(true)
    expect(await button(page, 'Next step').isDisabled()).toBe(true)
    expect(await page.getByRole('alert').count()).toBe(0)
    await page.close()
  })

  it('reports a refused check to the core’s log with the core’s text', async () => {
    const message = '换机包软件标记不一致'
    const page = await openFlow({ answers: { parse_devices_vqn_cmd: [refusal(message)] } })
    await toMigration(page)
    await chooseBundle(page, 'other.vqn', BUNDLE)
    await page.locator('.change-machine-title', { hasText: 'Migration pack failed validation' }).waitFor()
    const reports = await callsOf(page, 'report_frontend_error')
    expect(reports.map((args) => args.payload)).toContainEqual(expect.objectContaining({ source: 'invoke', message: `[INTERNAL_ERROR] ${message}` }))
    await page.close()
  })

  it('opens the file chooser from the keyboard and ignores skip while a check runs', async () => {
    const page = await openFlow({ answers: { parse_devices_vqn_cmd: [{ ...bundleResult(true), hold: 'parse' }] } })
    await toMigration(page)
    await writeFile(join(files, 'held.vqn'), BUNDLE)
    const chooser = page.waitForEvent('filechooser')
    await button(page, 'Import migration pack').focus()
    await page.keyboard.press('Enter')
    await (await chooser).setFiles(join(files, 'held.vqn'))
    await page.locator('.change-machine-button--primary', { hasText: 'Validating migration pack…' }).waitFor()
    expect(await button(page, 'Import migration pack').isDisabled()).toBe(true)
    expect(await button(page, 'This is a new machine — skip').isDisabled()).toBe(true)
    await releaseHeld(page, 'parse')
    await page.locator('.change-machine-summary').waitFor()
    expect(await shownPage(page)).toBe(2)
    await page.close()
  })

  it('drops the answer of a check that was still running when the user went back', async () => {
    const page = await openFlow({ answers: { parse_devices_vqn_cmd: [{ ...bundleResult(true), hold: 'parse' }] } })
    await toMigration(page)
    await chooseBundle(page, 'slow.vqn', BUNDLE)
    await button(page, 'Back').click()
    await button(page, 'I have read and agree to the privacy & user terms').click()
    await releaseHeld(page, 'parse')
    await page.clock.runFor(1000)
    expect(await page.locator('.change-machine-summary').count()).toBe(0)
    expect(await button(page, 'Next step').isDisabled()).toBe(true)
    expect(await shownPage(page)).toBe(2)
    await page.close()
  })

  it('clears the decision when going back, and shows the step idle again', async () => {
    const page = await openFlow({ answers: { parse_devices_vqn_cmd: [bundleResult(true)] } })
    await toMigration(page)
    await chooseBundle(page, 'old-mac.vqn', BUNDLE)
    await page.locator('.change-machine-summary').waitFor()
    await button(page, 'Back').click()
    await button(page, 'I have read and agree to the privacy & user terms').click()
    await page.locator('.change-machine-title', { hasText: 'Migrating from another computer?' }).waitFor()
    expect(await button(page, 'Next step').isDisabled()).toBe(true)
    await page.close()
  })
})

describe('the toolchain bootstrap', () => {
  it('follows the progress events, then moves on to the sign-in with the answer', async () => {
    const page = await openFlow({ answers: { ensure_welcome_environment_cmd: [{ ...toolchainReady, hold: 'bootstrap' }] } })
    await toBootstrap(page)
    expect(await focusedClass(page)).toContain('env-title')
    const bar = page.getByRole('progressbar', { name: 'Preparing a clean, isolated research workspace' })
    expect(await bar.getAttribute('aria-valuenow')).toBe('0')
    expect(await button(page, 'Next step').count()).toBe(0)
    expect(await button(page, 'Back').count()).toBe(0)
    await coreEvent(page, 'welcome-env-progress', { progress: 0.456, message: '正在下载 Micromamba…', isEnvExists: false })
    expect(await bar.getAttribute('aria-valuenow')).toBe('46')

    const line = page.locator('.env-subtitle')
    expect(await line.textContent()).toContain('Downloading required dependencies')
    await page.clock.runFor(5000)
    await page.locator('.env-subtitle', { hasText: 'Installing required dependencies' }).waitFor()

    await coreEvent(page, 'welcome-env-progress', { progress: 0.5, message: 'x', isEnvExists: true })
    await page.locator('.env-title', { hasText: 'All set' }).waitFor()
    await releaseHeld(page, 'bootstrap')
    await page.locator('.login-page').waitFor()
    expect(await focusedClass(page)).toContain('login-title')
    expect(await callsOf(page, 'ensure_welcome_environment_cmd')).toEqual([{}])
    await page.close()
  })

  it('fills the bar for an answer without progress', async () => {
    const page = await openFlow({ answers: { ensure_welcome_environment_cmd: [{ value: { isEnvExists: true } }], check_welcome_gcloud_login: [{ ...notSignedIn, hold: 'check' }] } })
    await toBootstrap(page)
    await page.locator('.login-page').waitFor()
    expect(await page.locator('.env-progress').getAttribute('aria-valuenow')).toBe('100')
    await page.close()
  })

  it.each([
    ['a server\'s error status, without a word on the network,', '下载失败 (https://example.invalid/micromamba): 服务器返回 HTTP 404\ncurl: (22) The requested URL returned error: 404', 'The download server answered with an error (HTTP 404).'],
    ['no connection, with the network named', '下载失败 (https://example.invalid/micromamba): 无法连接下载服务器\ncurl: (6) Could not resolve host: example.invalid', 'The download server could not be reached. Check your network and try again.'],
    ['a failure of no known kind', 'Conda 环境状态异常。详情: micromamba create 失败，退出码: Some(1)', 'Environment setup failed. Try again, or continue without it.'],
  ])('tells %s once, the core\'s words behind Details, and offers Try again', async (_case, core, headline) => {
    const page = await openFlow({
      answers: { ensure_welcome_environment_cmd: [{ ...refusal(core, 'IO_EXCEPTION'), once: true }, toolchainReady] },
    })
    const errors: string[] = []
    page.on('console', (message) => message.type() === 'error' && errors.push(message.text()))
    await toBootstrap(page)
    const notice = page.locator('.env-error')
    await notice.locator('.failure-notice__headline', { hasText: headline }).waitFor()
    expect(errors).toContainEqual(expect.stringContaining('[welcome] environment setup failed:'))
    expect(await notice.innerText()).not.toContain(core.split('\n')[0])
    await notice.getByText('Details').click()
    expect(await notice.locator('.failure-notice__text').innerText()).toBe(core)
    // Nothing looks busy once it failed: no bar, no rotating line, not even after a late report.
    const busyParts = () => page.locator('.env-progress, .env-subtitle, .env-download').count()
    expect(await busyParts()).toBe(0)
    await coreEvent(page, 'welcome-env-progress', { progress: 0.3, message: '正在下载 Micromamba…', isEnvExists: false })
    await coreEvent(page, 'welcome-env-download', { receivedBytes: 1024, bytesPerSecond: 1024, stalledSeconds: 0 })
    await page.clock.runFor(15000)
    expect(await busyParts()).toBe(0)
    expect(await button(page, 'Try again').isEnabled()).toBe(true)

    await button(page, 'Try again').click()
    await page.locator('.login-page').waitFor()
    expect(await callsOf(page, 'ensure_welcome_environment_cmd')).toHaveLength(2)
    await page.close()
  })

  it('lets the user past a failed bootstrap: the sign-in says the toolchain is missing, and the workspace is reached', async () => {
    const failed = refusal('下载 Micromamba 超时 (http://127.0.0.1:9/micromamba.tar.bz2): curl: (28)', 'IO_EXCEPTION')
    const page = await openFlow({ answers: { ensure_welcome_environment_cmd: [{ ...failed, once: true }, { ...failed, once: true }, toolchainReady] } })
    await toBootstrap(page)
    await page.locator('.env-error', { hasText: 'The download took too long and was stopped.' }).waitFor()
    expect(await page.locator('.env-skip-hint').textContent()).toContain('creating an environment offers the installation again')
    expect(await button(page, 'Try again').isEnabled()).toBe(true)

    await button(page, 'Continue without it').click()
    await page.locator('.login-title', { hasText: 'Google sign-in needs the local toolchain' }).waitFor()
    expect(await shownPage(page)).toBe(4)
    expect(await button(page, 'Connect Google').count()).toBe(0)
    expect(await callsOf(page, 'check_welcome_gcloud_login')).toEqual([])

    // Installing again from the sign-in returns to the bootstrap, which fails once more.
    await button(page, 'Install the toolchain').click()
    await page.locator('.env-error').waitFor()
    expect(await shownPage(page)).toBe(3)
    expect(await callsOf(page, 'ensure_welcome_environment_cmd')).toHaveLength(2)
    await button(page, 'Continue without it').click()
    await button(page, 'Explore first').click()
    await page.locator('.hello-page').waitFor()
    await button(page, 'Enter workspace').click()
    // Sliding away, the welcome no longer takes the clicks meant for the workspace under it.
    expect(await page.evaluate(() => !!document.elementFromPoint(10, 300)?.closest('.app-panel--welcome'))).toBe(false)
    // The completion is stored with the language the user chose before, which returns.
    expect(await callsOf(page, 'patch_settings')).toEqual([{ patch: { welcomeCompleted: true, language: 'fr-FR' } }])
    await page.clock.runFor(3000)
    await page.locator('.app-panel--welcome').waitFor({ state: 'detached' })
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('fr-FR')
    await page.close()
  })

  describe('a download under way', () => {
    const URL = 'http://127.0.0.1:9/micromamba.tar.bz2'
    const stopped = refusal(`网络连接或文件读写未能完成。详情: 下载 Micromamba 已取消 (${URL}): 用户取消`, 'IO_EXCEPTION')
    async function downloading(): Promise<Page> {
      const page = await openFlow({
        answers: {
          ensure_welcome_environment_cmd: [{ ...stopped, hold: 'bootstrap' }],
          cancel_welcome_environment_download_cmd: [{ value: null }],
        },
      })
      await toBootstrap(page)
      await coreEvent(page, 'welcome-env-progress', { progress: 0.05, message: '正在下载 Micromamba…', isEnvExists: false })
      expect(await button(page, 'Cancel').count()).toBe(0)
      await coreEvent(page, 'welcome-env-download', { receivedBytes: 5 * 1024 * 1024, bytesPerSecond: 1536, stalledSeconds: 0 })
      return page
    }

    it('shows its bytes and speed, and Cancel ends it with the core\'s reason', async () => {
      const page = await downloading()
      expect(await page.locator('.env-download').innerText()).toBe('5.0 MB downloaded · 1.5 KB/s')
      await coreEvent(page, 'welcome-env-download', { receivedBytes: 5 * 1024 * 1024, bytesPerSecond: 0, stalledSeconds: 12 })
      await expect.poll(() => page.locator('.env-download').innerText()).toBe('Stalled: 5.0 MB downloaded, nothing new for 12 s')
      expect(await button(page, 'Try again').count()).toBe(0)
      await button(page, 'Cancel').click()
      await expect.poll(() => callsOf(page, 'cancel_welcome_environment_download_cmd')).toEqual([{}])
      await releaseHeld(page, 'bootstrap')
      await page.locator('.env-error .failure-notice__headline', { hasText: 'Setup was cancelled, as you asked.' }).waitFor()
      expect(await page.locator('.env-error').innerText()).not.toContain('network')
      expect(await page.locator('.env-download').count()).toBe(0)
      expect(await button(page, 'Try again').isEnabled()).toBe(true)
      await page.close()
    })

    it('can be left for the sign-in with Continue without it, which ends it', async () => {
      const page = await downloading()
      await button(page, 'Continue without it').click()
      await page.locator('.login-title', { hasText: 'Google sign-in needs the local toolchain' }).waitFor()
      expect(await callsOf(page, 'cancel_welcome_environment_download_cmd')).toEqual([{}])
      await page.close()
    })

    it('hides its line and its buttons once the next stage begins', async () => {
      const page = await downloading()
      await coreEvent(page, 'welcome-env-progress', { progress: 0.15, message: '正在解压 Micromamba…', isEnvExists: false })
      expect(await page.locator('.env-download').count()).toBe(0)
      expect(await button(page, 'Cancel').count()).toBe(0)
      await page.close()
    })
  })

  it('checks an accepted bundle again after the bootstrap, and moves on when it is no longer accepted', async () => {
    const page = await openFlow({ answers: { parse_devices_vqn_cmd: [bundleResult(true)] } })
    const warnings: string[] = []
    page.on('console', (message) => message.type() === 'warning' && warnings.push(message.text()))
    await toMigration(page)
    await chooseBundle(page, 'old-mac.vqn', BUNDLE)
    await page.locator('.change-machine-summary').waitFor()
    await scriptAnswers(page, 'parse_devices_vqn_cmd', [bundleResult(false)])
    await button(page, 'Next step').click()
    await page.locator('.login-page').waitFor()
    expect(warnings).toContainEqual('[welcome] silent .vqn parse not ready after env init')
    expect(await callsOf(page, 'parse_devices_vqn_cmd')).toHaveLength(2)
    await page.close()
  })
})

describe('the Google sign-in', () => {
  it('skips ahead to the greeting when the user is signed in already', async () => {
    const page = await openFlow({ answers: { check_welcome_gcloud_login: [signedIn] } })
    await toBootstrap(page)
    await page.locator('.hello-page').waitFor()
    expect(await focusedClass(page)).toContain('hello-title')
    expect(await page.locator('.hello-title').textContent()).toBe('Welcome back')
    expect(await callsOf(page, 'start_welcome_gcloud_login')).toEqual([])
    await page.close()
  })

  it('opens the authorisation address, polls every 2500 ms and succeeds by a poll', async () => {
    const page = await openFlow()
    await toBootstrap(page)
    await button(page, 'Connect Google').click()
    await button(page, 'Waiting for authorization…').waitFor()
    expect(await button(page, 'Waiting for authorization…').isDisabled()).toBe(true)
    expect(await callsOf(page, 'plugin:opener|open_url')).toEqual([{ url: AUTH_URL }])
    const checks = async () => (await callsOf(page, 'check_welcome_gcloud_login')).length
    const before = await checks()
    await page.clock.runFor(WELCOME_TIMINGS.signInPollMs - 1)
    expect(await checks()).toBe(before)
    await page.clock.runFor(1)
    expect(await checks()).toBe(before + 1)
    await scriptAnswers(page, 'check_welcome_gcloud_login', [signedIn])
    await page.clock.runFor(WELCOME_TIMINGS.signInPollMs)
    await page.locator('.hello-page').waitFor()
    await page.clock.runFor(10000)
    expect(await checks()).toBe(before + 2)
    await page.close()
  })

  it('succeeds by the finished event', async () => {
    const page = await openFlow()
    await toBootstrap(page)
    await button(page, 'Connect Google').click()
    await button(page, 'Waiting for authorization…').waitFor()
    await coreEvent(page, 'welcome-gcloud-auth-finished', { success: true, message: 'ok' })
    await page.locator('.hello-page').waitFor()
    await page.close()
  })

  // The core's sentence ends with gcloud's own error line, which stays behind the details toggle.
  const MISSING_CODE = 'Google ADC 登录失败，退出码: Some(1)；ERROR: (gcloud.auth.application-default.login) (missing_code) Missing code parameter in response.'
  const UNREACHABLE = "Google ADC 登录失败，退出码: Some(1)；ERROR: There was a problem refreshing your current auth tokens: HTTPSConnectionPool(host='oauth2.googleapis.com', port=443): Max retries exceeded with url: /token"
  it.each([
    ['the consent page was cancelled', MISSING_CODE, 'Google sign-in was not allowed: the consent page was cancelled or access was refused.'],
    ['Google cannot be reached', UNREACHABLE, 'Google could not be reached. Check your network connection, then try again.'],
    ['the browser wait ran out', '浏览器授权未在时限内完成，已结束 gcloud 登录', 'The sign-in was not finished in the browser in time.'],
    ['the tool says nothing more', 'Google ADC 登录失败，退出码: Some(2)', 'The Google sign-in did not finish.'],
  ])('tells the kind when it fails by the finished event: %s', async (_case, message, headline) => {
    const page = await openFlow()
    await toBootstrap(page)
    await button(page, 'Connect Google').click()
    await button(page, 'Waiting for authorization…').waitFor()
    await coreEvent(page, 'welcome-gcloud-auth-finished', { success: false, message })
    await page.locator('.login-title', { hasText: 'Could not finish end-to-end verification with Google' }).waitFor()
    await expect.poll(() => page.locator('.login-cause .failure-notice__headline').innerText()).toBe(headline)
    // Told once: the step's own lines do not repeat the notice's headline.
    expect((await page.locator('.login-page').innerText()).split(headline)).toHaveLength(2)
    expect(await page.locator('.login-page').innerText()).not.toContain(message)
    await page.locator('.login-cause summary', { hasText: 'Details' }).click()
    expect(await page.locator('.login-cause .failure-notice__text').innerText()).toBe(message)
    if (!headline.includes('network')) expect(await page.locator('.login-page').innerText()).not.toContain('network')
    await button(page, 'Try again').waitFor()
    await button(page, 'Refresh status').waitFor()
    await page.close()
  })

  it('shows the address where the desktop cannot open it, opens it again, and cancels the waiting sign-in', async () => {
    const page = await openFlow({
      answers: {
        'plugin:opener|open_url': [{ error: 'Operation not supported', once: true }, { value: null }],
        cancel_welcome_gcloud_login: [{ value: null }],
      },
    })
    await toBootstrap(page)
    await button(page, 'Connect Google').click()
    const address = page.getByRole('textbox', { name: 'Sign-in address' })
    await expect.poll(() => address.inputValue()).toBe(AUTH_URL)
    expect(await page.locator('.login-page').innerText()).toContain('The browser could not be opened. Open this address in a browser to sign in:')
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin })
    await button(page, 'Copy').click()
    await button(page, 'Copied').waitFor()
    await expect(page.evaluate(() => navigator.clipboard.readText())).resolves.toBe(AUTH_URL)
    await button(page, 'Open again').click()
    await expect.poll(() => callsOf(page, 'plugin:opener|open_url')).toEqual([{ url: AUTH_URL }, { url: AUTH_URL }])
    await address.waitFor({ state: 'detached' })

    await button(page, 'Cancel sign-in').click()
    await expect.poll(() => callsOf(page, 'cancel_welcome_gcloud_login')).toEqual([{}])
    await button(page, 'Connect Google').waitFor()
    expect(await page.getByRole('status').filter({ hasText: 'Sign-in cancelled.' }).count()).toBe(1)
    // The core's own announcement of the cancel changes nothing more.
    await coreEvent(page, 'welcome-gcloud-auth-finished', { success: false, message: '已取消 Google 登录' })
    expect(await page.locator('.failure-notice').count()).toBe(0)
    await button(page, 'Connect Google').waitFor()
    await page.close()
  })

  /** A waiting sign-in whose first poll runs, held until 'slow-check' is released, to `answer`. */
  async function pollingHeld(answer: MockAnswer) {
    const page = await openFlow({ answers: { check_welcome_gcloud_login: [notSignedIn] } })
    await toBootstrap(page)
    await scriptAnswers(page, 'check_welcome_gcloud_login', [{ ...answer, hold: 'slow-check' }])
    await button(page, 'Connect Google').click()
    await button(page, 'Waiting for authorization…').waitFor()
    const checks = async () => (await callsOf(page, 'check_welcome_gcloud_login')).length
    const before = await checks()
    await page.clock.runFor(WELCOME_TIMINGS.signInPollMs)
    expect(await checks()).toBe(before + 1)
    return { page, checks, before }
  }

  it('starts no second status check while one is still running', async () => {
    const { page, checks, before } = await pollingHeld(notSignedIn)
    await page.clock.runFor(10000)
    expect(await checks()).toBe(before + 1)
    await releaseHeld(page, 'slow-check')
    await page.clock.runFor(WELCOME_TIMINGS.signInPollMs)
    await expect.poll(checks).toBe(before + 2)
    await page.close()
  })

  it('tells the failure of a refresh that joins a silent check still running', async () => {
    const { page, checks, before } = await pollingHeld(refusal('Google ADC 登录失败，退出码: Some(2)', 'GCLOUD_AUTH_ERROR'))
    await button(page, 'Refresh status').click()
    await releaseHeld(page, 'slow-check')
    await expect.poll(() => page.locator('.login-cause .failure-notice__headline').innerText()).toBe('The Google sign-in did not finish.')
    expect(await checks()).toBe(before + 1)
    await button(page, 'Try again').waitFor()
    await page.close()
  })

  it('opens the authorisation page again on refresh, then checks', async () => {
    const page = await openFlow()
    await toBootstrap(page)
    await button(page, 'Connect Google').click()
    await button(page, 'Refresh status').click()
    const calls = (await mockShellCalls(page)).map((call) => call.cmd).filter((cmd) => cmd === 'plugin:opener|open_url' || cmd === 'check_welcome_gcloud_login')
    expect(calls.slice(-3)).toEqual(['plugin:opener|open_url', 'plugin:opener|open_url', 'check_welcome_gcloud_login'])
    await page.close()
  })

  it('fails when the core refuses to start the sign-in', async () => {
    const page = await openFlow({ answers: { start_welcome_gcloud_login: [refusal('已有 Google 登录流程正在进行', 'GCLOUD_AUTH_ERROR')] } })
    await toBootstrap(page)
    await button(page, 'Connect Google').click()
    await button(page, 'Try again').waitFor()
    expect(await page.locator('.login-cause .failure-notice__headline').innerText()).toBe('Another Google sign-in or sign-out is still running. Wait for it to end, then try again.')
    expect(await page.locator('.login-cause .failure-notice__text').textContent()).toBe('已有 Google 登录流程正在进行')
    expect(await callsOf(page, 'plugin:opener|open_url')).toEqual([])
    await page.close()
  })

  it('offers the installation, not a failure, when the core finds the Google Cloud tool missing', async () => {
    const page = await openFlow({
      answers: {
        start_welcome_gcloud_login: [refusal('未找到 gcloud: /home/u/.local/share/Tessellar/env/google-cloud-sdk/bin/gcloud', 'GCLOUD_AUTH_ERROR')],
      },
    })
    await toBootstrap(page)
    await button(page, 'Connect Google').click()
    await button(page, 'Install the toolchain').waitFor()
    await page.locator('.login-title', { hasText: 'Google sign-in needs the local toolchain' }).waitFor()
    expect(await page.locator('.login-page .failure-notice').count()).toBe(0)
    await button(page, 'Install the toolchain').click()
    // Through the bootstrap and back, the step starts afresh.
    await expect.poll(async () => {
      await page.clock.runFor(500)
      return shownPage(page)
    }).toBe(4)
    await button(page, 'Connect Google').waitFor()
    expect(await page.locator('.login-page .failure-notice').count()).toBe(0)
    await page.close()
  })

  it('shows its own text after a skip, and starts over when the user comes back', async () => {
    const page = await openFlow()
    await toBootstrap(page)
    await button(page, 'Connect Google').click()
    // The skip comes once the waiting text has faded in, so the step is left in the update that swaps its text.
    await page.locator('.login-copy.fade-swap--still', { hasText: 'Running end-to-end verification' }).waitFor()
    await button(page, 'Explore first').click()
    await page.locator('.hello-page').waitFor()
    await expect.poll(() => page.locator('.login-copy').textContent()).toContain('Google sign-in skipped')
    expect(await page.locator('.login-page').textContent()).not.toContain('Local compute channel established')

    await button(page, 'Back').click()
    await page.locator('.login-page').waitFor()
    await button(page, 'Connect Google').waitFor()
    await button(page, 'Explore first').click()
    await page.locator('.hello-page').waitFor()
    await page.close()
  })
})

describe('the end of the flow', () => {
  it('stores the completion once for two presses of “Enter workspace” and hands over to the workspace', async () => {
    const page = await openFlow({ answers: { check_welcome_gcloud_login: [signedIn] } })
    await toBootstrap(page)
    await page.locator('.hello-page').waitFor()
    const enter = button(page, 'Enter workspace')
    await enter.click()
    await enter.click({ force: true })
    expect(await callsOf(page, 'patch_settings')).toEqual([{ patch: { welcomeCompleted: true, language: 'fr-FR' } }])
    expect(await page.locator('.app-panel--dashboard-entering').count()).toBe(1)
    await page.clock.runFor(3000)
    await page.locator('.app-panel--welcome').waitFor({ state: 'detached' })
    // The focus is on the workspace's first control, not left on the page body.
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('.dashboard') !== null && document.activeElement !== document.body)).toBe(true)
    await page.close()
  })

  it('shows the start-up hint for a template opened during the flow, then starts the flow afresh', async () => {
    const page = await openFlow()
    await toBootstrap(page)
    await page.locator('.login-page').waitFor()
    await button(page, 'Connect Google').click()
    expect(await listenerCount(page, 'welcome-env-progress')).toBe(1)
    expect(await listenerCount(page, 'welcome-gcloud-auth-finished')).toBe(1)

    await coreEvent(page, 'tessellar-open-vqt', { paths: ['/Users/lab/Downloads/gis.vqt'] })
    await page.getByRole('status').filter({ hasText: 'Tessellar Studio is initializing.' }).waitFor()
    expect(await listenerCount(page, 'welcome-env-progress')).toBe(0)
    expect(await listenerCount(page, 'welcome-gcloud-auth-finished')).toBe(0)
    const checks = (await callsOf(page, 'check_welcome_gcloud_login')).length
    await page.clock.runFor(2999)
    expect(await callsOf(page, 'check_welcome_gcloud_login')).toHaveLength(checks)
    await page.clock.runFor(1)
    await page.locator('.first-page').waitFor()
    expect(await shownPage(page)).toBe(0)
    expect(await page.getByRole('status').count()).toBe(0)
    await page.close()
  })
})

describe('the next button’s bounce', () => {
  it.each([
    { paintsOnCpu: false, timings: 'cubic-bezier(0.16, 1, 0.3, 1), cubic-bezier(0.34, 1.56, 0.64, 1)' },
    { paintsOnCpu: true, timings: 'cubic-bezier(0.16, 1, 0.3, 1), steps(4, jump-none)' },
  ])('keeps its path, in steps where the shell paints in software ($paintsOnCpu)', async ({ paintsOnCpu, timings }) => {
    const page = await openFlow({ paintsOnCpu })
    const next = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.welcome-action--next')!)
      return { names: style.animationName.split(', ').map((name) => name.replace(/-[0-9a-f]{8}$/, '')), timings: style.animationTimingFunction }
    })
    expect(next).toEqual({ names: ['welcome-drop-in', 'welcome-next-bounce'], timings })
    await page.close()
  })
})

describe('with reduced motion', () => {
  it('shows every line and the next button at once, and keeps the flow’s own waits', async () => {
    const page = await openFlow({ reducedMotion: true })
    const styles = await page.evaluate(() => [...document.querySelectorAll('.first-page-line'), document.querySelector('.welcome-action--next')!]
      .map((element) => ({ animation: getComputedStyle(element).animationName, opacity: getComputedStyle(element).opacity })))
    expect(styles).toEqual(Array(7).fill({ animation: 'none', opacity: '1' }))
    await pressIntroNext(page)
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.first-page-line')!).opacity)).toBe('0')
    await page.clock.runFor(899)
    expect(await shownPage(page)).toBe(0)
    await page.clock.runFor(1)
    expect(await shownPage(page)).toBe(1)
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.privacy-block')!).animationName)).toBe('none')
    await page.getByRole('checkbox').check()
    await page.clock.runFor(1759)
    expect(await button(page, 'Back').isDisabled()).toBe(true)
    await page.clock.runFor(1)
    await button(page, 'I have read and agree to the privacy & user terms').click()
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.change-machine-page')!).animationName)).toBe('none')
    await page.close()
  })
})

describe('the preview outside the shell', () => {
  it('walks through every step on its own, sending nothing and opening links without opener', async () => {
    await harness.context.route(/privacy-policy|user-terms/, (route) => route.fulfill({ contentType: 'text/html', body: '<title>terms</title>' }))
    const page = await harness.context.newPage()
    const problems: string[] = []
    page.on('console', (message) => message.type() === 'error' && problems.push(message.text()))
    page.on('pageerror', (error) => problems.push(error.message))
    await page.clock.install({ time: START })
    await page.goto(harness.url)
    await page.locator('.first-page-line--title').waitFor()
    await page.clock.pauseAt(START + 3_600_000)
    expect(await page.evaluate(() => '__TESSELLAR_IPC__' in window)).toBe(false)

    await toPrivacy(page)
    const popup = harness.context.waitForEvent('page')
    await page.getByRole('link', { name: 'Privacy Policy' }).click()
    const policy = await popup
    await policy.waitForLoadState()
    expect(await policy.evaluate(() => ({ opener: window.opener, referrer: document.referrer }))).toEqual({ opener: null, referrer: '' })
    await policy.close()
    expect(await page.getByRole('checkbox').isChecked()).toBe(false)

    await page.getByRole('checkbox').check()
    await button(page, 'I have read and agree to the privacy & user terms').click()
    await chooseBundle(page, 'preview.vqn', 'anything at all')
    await page.locator('.change-machine-summary', { hasText: 'Envs 0 · Templates 0 · GEE tasks 0' }).waitFor()
    await button(page, 'Next step').click()

    const bar = page.locator('.env-progress')
    for (const percent of ['15', '35', '45', '55', '90']) {
      await page.clock.runFor(400)
      expect(await bar.getAttribute('aria-valuenow')).toBe(percent)
    }
    expect(await shownPage(page)).toBe(3)
    await page.clock.runFor(400)
    await page.locator('.login-page').waitFor()

    await button(page, 'Connect Google').click()
    await page.clock.runFor(899)
    expect(await shownPage(page)).toBe(4)
    await page.clock.runFor(1)
    await page.locator('.hello-page').waitFor()
    // Nothing signed in for real, so coming back finds the sign-in to do again.
    await button(page, 'Back').click()
    await button(page, 'Connect Google').waitFor()
    await button(page, 'Explore first').click()
    await page.locator('.hello-page').waitFor()
    await button(page, 'Enter workspace').click()
    await page.clock.runFor(3000)
    await page.locator('.app-panel--welcome').waitFor({ state: 'detached' })
    expect(problems).toEqual([])
    await page.close()
  })
})
