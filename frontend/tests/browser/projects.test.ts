import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'
import { openMainWindow } from './support/main-window'
import { callsOf, emitEvent, releaseHeld, scriptAnswers, type MockAnswer } from './support/mock-shell'
import { project } from './support/workspace-answers'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const EMAIL = 'me@example.org'
const signedIn = { isLog: true, account: EMAIL, username: 'me', organization: null, organizations: [], canCreateProjects: true }
const signedOut = { isLog: false, account: null, username: null, organization: null, organizations: [], canCreateProjects: false }

const projectList = (...projects: unknown[]) => ({ value: { account: EMAIL, projects } })
const billing = (billingAccountId: string, open: boolean) => ({
  billingAccountId, name: `billingAccounts/${billingAccountId}`, displayName: `Billing ${billingAccountId}`, open, currencyCode: 'EUR',
  parent: null, masterBillingAccount: null, isSubaccount: false,
})

async function openPage(answers: Record<string, MockAnswer[]>, language = 'en-US', clock = false): Promise<Page> {
  const page = await openMainWindow(harness, {
    language,
    clock,
    answers: {
    scan_disks_cmd: [{ value: { total: 0, disks: [] } }],
    detect_gee_account_cmd: [{ value: signedIn }],
    'plugin:opener|open_url': [{ value: null }],
    ...answers,
    },
  })
  await page.locator('.dashboard').waitFor()
  return page
}

async function showProjects(page: Page, navLabel = 'Projects'): Promise<void> {
  await page.locator('.left-sidebar').getByText(navLabel, { exact: true }).click()
}

async function chooseAccount(page: Page): Promise<void> {
  await page.getByRole('button', { name: new RegExp(`^${EMAIL}`) }).click()
}

const rowNames = (page: Page) => page.locator('.gee-env-row:not(.gee-env-row--creating) .gee-env-name__text').allTextContents()
const row = (page: Page, name: string) => page.locator('.gee-env-row', { has: page.locator('.gee-env-name__text', { hasText: new RegExp(`^${name}$`) }) })
const pageText = (page: Page) => page.locator('.gee-env').innerText()

describe('the account and its projects', () => {
  it('goes from detection to the welcome text and lists the projects once the account is chosen', async () => {
    const page = await openPage({
      detect_gee_account_cmd: [{ value: signedIn, hold: 'account' }],
      detect_gee_projects_cmd: [projectList(
        project('own-1', { createdByTessellar: true }),
        project('labelled', { labels: { 'tessellar-purpose': 'noncommercial' } }),
        project('shared', { lifecycleState: null }),
        project('going', { lifecycleState: 'DELETE_REQUESTED' }),
      )],
    })
    await showProjects(page)
    await expect.poll(() => pageText(page)).toContain('Checking GEE account…')
    await releaseHeld(page, 'account')
    await expect.poll(() => pageText(page)).toContain('Which stretch of space-time shall we cross today?')
    expect(await callsOf(page, 'detect_gee_projects_cmd')).toEqual([])

    await chooseAccount(page)
    await expect.poll(() => rowNames(page)).toEqual(['OWN-1', 'LABELLED', 'SHARED'])
    expect(await row(page, 'SHARED').locator('.gee-env-badge').textContent()).toBe('—')
    expect(await row(page, 'OWN-1').getByRole('button', { name: 'Project actions' }).count()).toBe(1)
    expect(await row(page, 'LABELLED').getByRole('button', { name: 'Project actions' }).count()).toBe(1)
    expect(await row(page, 'SHARED').getByRole('button', { name: 'Project actions' }).count()).toBe(0)

    await row(page, 'SHARED').focus()
    await page.keyboard.press('Enter')
    await expect.poll(() => row(page, 'SHARED').getAttribute('class')).toContain('gee-env-row--active')
    await page.close()
  })

  it('shows the sign-in block without an account and the failure copy when the sign-in cannot start', async () => {
    const page = await openPage({
      detect_gee_account_cmd: [{ value: signedOut }],
      start_welcome_gcloud_login: [{ error: { success: false, code: 'GCLOUD_NOT_FOUND', message: 'no gcloud' } }],
    })
    await showProjects(page)
    await page.getByRole('button', { name: 'Connect Google' }).click()
    await page.getByRole('button', { name: 'Try again' }).waitFor()
    expect(await pageText(page)).toContain('Could not finish end-to-end verification with Google')
    expect(await page.getByRole('button', { name: 'Refresh status' }).count()).toBe(1)
    await page.close()
  })

  it.each([
    ['the consent page was cancelled', 'Google ADC 登录失败，退出码: Some(1)；ERROR: (gcloud.auth.application-default.login) (missing_code) Missing code parameter in response.', 'Google sign-in was not allowed: the consent page was cancelled or access was refused.'],
    ['Google refused the code', 'Google ADC 登录失败，退出码: Some(1)；ERROR: (gcloud.auth.application-default.login) invalid_grant: Bad Request', 'Google did not accept the sign-in. Try again.'],
    ['the network is down', "Google ADC 登录失败，退出码: Some(1)；ERROR: HTTPSConnectionPool(host='oauth2.googleapis.com', port=443): Max retries exceeded with url: /token", 'Google could not be reached. Check your network connection, then try again.'],
  ])('tells why a finished sign-in failed: %s', async (_case, message, headline) => {
    const page = await openPage({
      detect_gee_account_cmd: [{ value: signedOut }],
      start_welcome_gcloud_login: [{ value: { authUrl: 'https://auth.example/x' } }],
    })
    await showProjects(page)
    await page.getByRole('button', { name: 'Connect Google' }).click()
    await page.getByRole('button', { name: 'Waiting for authorization…' }).waitFor()
    await emitEvent(page, 'welcome-gcloud-auth-finished', { success: false, message })
    await expect.poll(() => page.getByRole('alert').locator('.failure-notice__headline').innerText()).toBe(headline)
    expect(await pageText(page)).not.toContain(message)
    await page.getByRole('alert').locator('summary').click()
    expect(await page.getByRole('alert').locator('.failure-notice__text').innerText()).toBe(message)
    await page.getByRole('button', { name: 'Try again' }).waitFor()
    await page.close()
  })

  it('tells the failure of a refresh that joins a silent check still running', async () => {
    const page = await openPage({
      detect_gee_account_cmd: [{ value: signedOut }],
      start_welcome_gcloud_login: [{ value: { authUrl: 'https://auth.example/x' } }],
      check_welcome_gcloud_login: [{ error: { success: false, code: 'GCLOUD_AUTH_ERROR', message: 'Google ADC 登录失败，退出码: Some(2)' }, hold: 'slow-check' }],
    }, 'en-US', true)
    await showProjects(page)
    await page.getByRole('button', { name: 'Connect Google' }).click()
    await page.getByRole('button', { name: 'Waiting for authorization…' }).waitFor()
    await page.clock.runFor(2500)
    await expect.poll(() => callsOf(page, 'check_welcome_gcloud_login')).toHaveLength(1)
    await page.getByRole('button', { name: 'Refresh status' }).click()
    await releaseHeld(page, 'slow-check')
    await expect.poll(() => page.getByRole('alert').locator('.failure-notice__headline').innerText()).toBe('The Google sign-in did not finish.')
    expect(await callsOf(page, 'check_welcome_gcloud_login')).toHaveLength(1)
    await page.getByRole('button', { name: 'Try again' }).waitFor()
    await page.close()
  })

  it('shows the address where the desktop cannot open it, and a cancel lets a new sign-in start', async () => {
    const page = await openPage({
      detect_gee_account_cmd: [{ value: signedOut }],
      start_welcome_gcloud_login: [{ value: { authUrl: 'https://auth.example/x' } }],
      'plugin:opener|open_url': [{ error: 'Operation not supported', once: true }, { value: null }],
      cancel_welcome_gcloud_login: [{ value: null }],
    })
    await showProjects(page)
    await page.getByRole('button', { name: 'Connect Google' }).click()
    const address = page.getByRole('textbox', { name: 'Sign-in address' })
    await expect.poll(() => address.inputValue()).toBe('https://auth.example/x')
    expect(await pageText(page)).not.toContain('Check your network')
    await page.getByRole('button', { name: 'Open again' }).click()
    await expect.poll(() => callsOf(page, 'plugin:opener|open_url')).toHaveLength(2)
    await address.waitFor({ state: 'detached' })
    await page.getByRole('button', { name: 'Cancel sign-in' }).click()
    await expect.poll(() => callsOf(page, 'cancel_welcome_gcloud_login')).toEqual([{}])
    await expect.poll(() => pageText(page)).toContain('Sign-in cancelled.')
    await page.getByRole('button', { name: 'Connect Google' }).click()
    await expect.poll(() => callsOf(page, 'start_welcome_gcloud_login')).toHaveLength(2)
    await page.close()
  })

  it('says the Google Cloud tool is missing, installs the toolchain on request and then starts the sign-in', async () => {
    const page = await openPage({
      detect_gee_account_cmd: [{ value: signedOut }],
      check_welcome_environment: [{ value: { isEnvExists: false, alreadyInstalled: false, progress: 0, message: '尚未安装本地研究环境', dataDir: '/d', gcloudPath: null, pythonPath: null } }],
      start_welcome_gcloud_login: [
        { error: { success: false, code: 'GCLOUD_ERROR', message: '未找到 gcloud: /d/bin/gcloud' }, once: true },
        { value: { authUrl: 'https://auth.example/x' } },
      ],
      ensure_welcome_environment_cmd: [{ value: { isEnvExists: true, alreadyInstalled: false, progress: 1, message: '', dataDir: '/d', gcloudPath: null, pythonPath: null }, hold: 'install' }],
      cancel_welcome_environment_download_cmd: [{ value: null }],
    })
    await showProjects(page)
    await page.getByRole('button', { name: 'Connect Google' }).click()
    await expect.poll(() => pageText(page)).toContain('The Google Cloud tool is not installed yet, so Google sign-in cannot start.')
    expect(await pageText(page)).not.toContain('Check your network connection')
    await page.getByRole('button', { name: 'Install the local toolchain' }).click()
    await emitEvent(page, 'welcome-env-progress', { progress: 0.48, message: '正在下载 Google Cloud SDK…', isEnvExists: false })
    await page.getByRole('button', { name: 'Installing the local toolchain… 48%' }).waitFor()
    await emitEvent(page, 'welcome-env-download', { receivedBytes: 2048, bytesPerSecond: 512, stalledSeconds: 0 })
    await expect.poll(() => page.locator('.toolchain-download__line').innerText()).toBe('2.0 KB downloaded · 512 B/s')
    // A download that stops receiving says so, with what it had.
    await emitEvent(page, 'welcome-env-download', { receivedBytes: 2048, bytesPerSecond: 0, stalledSeconds: 4 })
    await expect.poll(() => page.locator('.toolchain-download__line').innerText()).toBe('Stalled: 2.0 KB downloaded, nothing new for 4 s')
    await page.getByRole('button', { name: 'Cancel' }).click()
    await expect.poll(() => callsOf(page, 'cancel_welcome_environment_download_cmd')).toEqual([{}])
    await releaseHeld(page, 'install')
    await page.getByRole('button', { name: 'Waiting for authorization…' }).waitFor()
    expect(await callsOf(page, 'plugin:opener|open_url')).toEqual([{ url: 'https://auth.example/x' }])
    await page.close()
  })

  it('tells by its kind why the toolchain could not be installed from the sign-in, the core\'s words once behind Details', async () => {
    const core = '网络连接或文件读写未能完成。详情: 下载失败 (https://dl.example/sdk.tar.gz): 服务器返回 HTTP 404'
    const curl = 'curl: (22) The requested URL returned error: 404'
    const page = await openPage({
      detect_gee_account_cmd: [{ value: signedOut }],
      check_welcome_environment: [{ value: { isEnvExists: false, alreadyInstalled: false, progress: 0, message: '', dataDir: '/d', gcloudPath: null, pythonPath: null } }],
      start_welcome_gcloud_login: [{ error: { success: false, code: 'GCLOUD_ERROR', message: '未找到 gcloud: /d/bin/gcloud' } }],
      ensure_welcome_environment_cmd: [{ error: { success: false, code: 'IO_EXCEPTION', message: `${core}\n${curl}\n${curl}` } }],
    })
    await showProjects(page)
    await page.getByRole('button', { name: 'Connect Google' }).click()
    await page.getByRole('button', { name: 'Install the local toolchain' }).click()
    const alert = page.getByRole('alert')
    await alert.locator('.failure-notice__headline', { hasText: 'The server answered with an error (HTTP 404).' }).waitFor()
    expect(await alert.locator('.failure-notice__text').isVisible()).toBe(false)
    await alert.getByText('Details').click()
    expect(await alert.locator('.failure-notice__text').innerText()).toBe(`${core}\n${curl}`)
    expect(await pageText(page)).not.toContain('Check your network')
    expect(await page.getByRole('button', { name: 'Install the local toolchain' }).isEnabled()).toBe(true)
    await page.close()
  })

  it('applies only the later of two detections when a forced one overtakes the first', async () => {
    const page = await openPage({
      detect_gee_account_cmd: [
        { value: signedOut, once: true },
        { value: signedOut, hold: 'earlier', once: true },
        { value: signedIn, hold: 'later', once: true },
      ],
      start_welcome_gcloud_login: [{ value: { authUrl: 'https://auth.example/x' } }],
    })
    await showProjects(page)
    await page.getByRole('button', { name: 'Connect Google' }).click()
    await page.getByRole('button', { name: 'Waiting for authorization…' }).waitFor()
    expect(await callsOf(page, 'plugin:opener|open_url')).toEqual([{ url: 'https://auth.example/x' }])
    // Each finished sign-in forces a detection, the second while the first still runs.
    await emitEvent(page, 'welcome-gcloud-auth-finished', { success: true, message: '' })
    await expect.poll(() => callsOf(page, 'detect_gee_account_cmd')).toHaveLength(2)
    await emitEvent(page, 'welcome-gcloud-auth-finished', { success: true, message: '' })
    await expect.poll(() => callsOf(page, 'detect_gee_account_cmd')).toHaveLength(3)
    await releaseHeld(page, 'later')
    await expect.poll(() => pageText(page)).toContain('Which stretch of space-time shall we cross today?')
    await releaseHeld(page, 'earlier')
    await page.evaluate(() => new Promise((done) => setTimeout(done, 30)))
    expect(await pageText(page)).toContain('Which stretch of space-time shall we cross today?')
    expect(await page.getByRole('button', { name: new RegExp(`^${EMAIL}`) }).count()).toBe(1)
    await page.close()
  })
})

describe('deleting a project', () => {
  async function startDeletion(page: Page): Promise<void> {
    await showProjects(page)
    await chooseAccount(page)
    await row(page, 'OWN-1').getByRole('button', { name: 'Project actions' }).click()
    await page.getByRole('menuitem', { name: 'Delete project' }).click()
    await page.getByRole('dialog').getByRole('button', { name: 'Delete project' }).click()
    await expect.poll(() => row(page, 'OWN-1').getAttribute('class')).toContain('gee-env-row--deleting')
  }

  it.each([
    ['finished', 'removes the row', ['OTHER']],
    ['failed', 'keeps the row behind the failure', null],
  ])('%s: %s', async (status, _what, remaining) => {
    const page = await openPage({
      detect_gee_projects_cmd: [projectList(project('own-1', { createdByTessellar: true }), project('other'))],
      delete_gee_project_cmd: [{ value: { task_id: 'delete-gee-project-own-1' } }],
    })
    await startDeletion(page)
    expect(await callsOf(page, 'delete_gee_project_cmd')).toEqual([{ payload: { projectId: 'own-1' } }])
    await emitEvent(page, 'cli-task-progress', { taskId: 'delete-gee-project-own-1', progress: 0.6, message: '' })
    await emitEvent(page, 'cli-task-progress', { taskId: 'delete-gee-project-own-1', progress: 0.3, message: '' })
    await emitEvent(page, 'cli-task-progress', { taskId: 'other-task', progress: 0.9, message: '' })
    await expect.poll(() => row(page, 'OWN-1').getByRole('progressbar').getAttribute('aria-valuenow')).toBe('60')
    await emitEvent(page, 'gee-project-delete-finished', { taskId: 'delete-gee-project-own-1', status, result: null, message: 'x' })
    if (remaining) await expect.poll(() => rowNames(page)).toEqual(remaining)
    else await expect.poll(() => pageText(page)).toContain('Failed to delete. Please try again.')
    await page.close()
  })

  it('reports a refused deletion until the projects are listed again', async () => {
    const page = await openPage({
      detect_gee_projects_cmd: [projectList(project('own-1', { createdByTessellar: true }))],
      delete_gee_project_cmd: [{ error: { success: false, code: 'GEE_ERROR', message: 'refused' } }],
    })
    await showProjects(page)
    await chooseAccount(page)
    await row(page, 'OWN-1').getByRole('button', { name: 'Project actions' }).click()
    await page.getByRole('menuitem', { name: 'Delete project' }).click()
    await page.getByRole('dialog').getByRole('button', { name: 'Delete project' }).click()
    await expect.poll(() => pageText(page)).toContain('Failed to delete. Please try again.')
    await chooseAccount(page)
    await expect.poll(() => rowNames(page)).toEqual(['OWN-1'])
    expect(await pageText(page)).not.toContain('Failed to delete.')
    await page.close()
  })
})

describe('creating a project', () => {
  async function openDialog(page: Page): Promise<void> {
    await showProjects(page)
    await chooseAccount(page)
    await page.locator('.gee-env-list').waitFor()
    await page.getByRole('button', { name: 'Add project' }).click()
    await page.locator('.add-project-modal').waitFor()
  }

  it('sends the request with no billing account when every one is closed, and stays open on a refusal', async () => {
    const page = await openPage({
      detect_gee_projects_cmd: [projectList(project('shared'))],
      detect_billing_accounts_cmd: [{ value: { account: EMAIL, billingAccounts: [billing('A', false), billing('B', false)] } }],
      create_gee_project_cmd: [{ error: { success: false, code: 'GEE_ERROR', message: 'busy' } }],
    })
    await openDialog(page)
    await page.getByLabel('Display name').fill('My GEE Project')
    await page.getByRole('button', { name: 'Enabled APIs', exact: true }).click()
    await page.getByRole('option', { name: 'bigquery.googleapis.com' }).click()
    await page.getByRole('option', { name: 'aiplatform.googleapis.com' }).click()
    const manifest = page.locator('.add-project-manifest')
    await expect.poll(() => manifest.innerText()).toMatch(/Billing account\s+—/)
    await page.getByRole('button', { name: 'Billing account', exact: true }).click()
    // Inert options are aria-disabled, which the actionability check would wait out.
    await page.getByRole('option', { name: 'Billing A · EUR (Closed)' }).click({ force: true })
    await expect.poll(() => manifest.innerText()).toMatch(/Billing account\s+—/)
    await page.getByRole('button', { name: 'Confirm' }).click()
    await page.getByText('Failed to create. Please try again.').waitFor()
    const [call] = await callsOf(page, 'create_gee_project_cmd')
    const payload = call.payload as Record<string, unknown>
    expect(payload.projectId).toMatch(/^my-gee-project-[a-z0-9]{6}$/)
    expect({ ...payload, projectId: undefined }).toEqual({
      account: EMAIL, projectId: undefined, displayName: 'My GEE Project', purpose: 'noncommercial', billingAccountId: null,
      permissionTemplateId: 'geospatial',
      roles: ['roles/serviceusage.serviceUsageConsumer', 'roles/earthengine.viewer', 'roles/storage.objectViewer'],
      enabledApis: ['earthengine.googleapis.com', 'storage.googleapis.com', 'bigquery.googleapis.com', 'aiplatform.googleapis.com'],
    })
    expect(await page.locator('.add-project-modal').count()).toBe(1)
    await page.close()
  })

  it('chooses no billing account for the user, though one is open', async () => {
    const page = await openPage({
      detect_gee_projects_cmd: [projectList(project('shared'))],
      detect_billing_accounts_cmd: [{ value: { account: EMAIL, billingAccounts: [billing('A', true)] } }],
      create_gee_project_cmd: [{ value: { task_id: 'create-1' } }],
    })
    await openDialog(page)
    await page.getByLabel('Display name').fill('Free One')
    await expect.poll(() => page.locator('.add-project-manifest').innerText()).toMatch(/Billing account\s+—/)
    await page.getByRole('button', { name: 'Confirm' }).click()
    await expect.poll(() => callsOf(page, 'create_gee_project_cmd')).toHaveLength(1)
    expect(((await callsOf(page, 'create_gee_project_cmd'))[0].payload as Record<string, unknown>).billingAccountId).toBeNull()
    await page.close()
  })

  it('keeps the name error and Enter from submitting, and cuts the name at 30 characters', async () => {
    const page = await openPage({
      detect_gee_projects_cmd: [projectList(project('shared'))],
      detect_billing_accounts_cmd: [{ value: { account: EMAIL, billingAccounts: [billing('A', true)] } }],
      create_gee_project_cmd: [{ value: { task_id: 'create-1' } }],
    })
    await openDialog(page)
    const name = page.getByLabel('Display name')
    await name.fill('abc')
    await name.press('Tab')
    await page.getByText('Display name must be at least 4 characters').waitFor()
    expect(await page.getByLabel('Project ID').inputValue()).toMatch(/^abc-[a-z0-9]{6}$/)
    expect(await page.getByRole('button', { name: 'Confirm' }).isDisabled()).toBe(true)
    await name.fill('a'.repeat(31))
    expect((await name.inputValue()).length).toBe(30)
    await name.press('Enter')
    expect(await callsOf(page, 'create_gee_project_cmd')).toEqual([])
    await page.close()
  })

  it('follows a creation through awaiting registration to completion', async () => {
    const page = await openPage({
      detect_gee_projects_cmd: [projectList(project('shared'))],
      detect_billing_accounts_cmd: [{ value: { account: EMAIL, billingAccounts: [billing('A', true)] } }],
      create_gee_project_cmd: [{ value: { task_id: 'create-1' } }],
      check_gee_project_registration_cmd: [{ value: { isRegistered: false, registrationState: 'NOT_REGISTERED', registrationUrl: '' } }],
    })
    await openDialog(page)
    await page.getByLabel('Display name').fill('New One')
    await page.getByRole('button', { name: 'Confirm' }).click()
    const placeholder = page.locator('.gee-env-row--creating')
    await placeholder.waitFor()
    const [call] = await callsOf(page, 'create_gee_project_cmd')
    const { projectId } = call.payload as { projectId: string }
    expect(await placeholder.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('2')
    await emitEvent(page, 'cli-task-progress', { taskId: 'create-1', progress: 0.5, message: '' })
    await emitEvent(page, 'cli-task-progress', { taskId: 'create-1', progress: 0.4, message: '' })
    await expect.poll(() => placeholder.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('50')
    expect(await page.getByRole('button', { name: 'Add project' }).isDisabled()).toBe(true)

    const created = project(projectId, { name: 'New One', createdByTessellar: true })
    await scriptAnswers(page, 'detect_gee_projects_cmd', [projectList(project('shared'), created)])
    await emitEvent(page, 'gee-project-create-finished', {
      taskId: 'create-1', status: 'finished', message: null,
      result: { projectId, isFirstFinished: true, isRegistered: false, registrationUrl: ' https://register.example/new ' },
    })
    await row(page, 'New One').getByText('Awaiting registration').waitFor()
    expect(await placeholder.count()).toBe(0)
    await expect.poll(() => row(page, 'New One').getAttribute('class')).toContain('gee-env-row--active')
    await row(page, 'New One').getByRole('button', { name: 'Check registration' }).click()
    await expect.poll(() => callsOf(page, 'plugin:opener|open_url')).toEqual([{ url: 'https://register.example/new' }])

    await emitEvent(page, 'gee-project-registration-updated', { taskId: 'create-1', projectId, isRegistered: true, registrationState: 'REGISTERED' })
    await expect.poll(() => row(page, 'New One').getByText('Awaiting registration').count()).toBe(0)
    await expect.poll(() => callsOf(page, 'detect_gee_projects_cmd')).toHaveLength(3)
    await expect.poll(() => row(page, 'New One').getAttribute('class')).toContain('gee-env-row--active')
    expect(await page.getByRole('button', { name: 'Add project' }).isDisabled()).toBe(false)
    await page.close()
  })

  it('shows a creation that failed in validation before its start was answered', async () => {
    const page = await openPage({
      detect_gee_projects_cmd: [projectList(project('shared'))],
      detect_billing_accounts_cmd: [{ value: { account: EMAIL, billingAccounts: [] } }],
      create_gee_project_cmd: [{ compute: 'return { task_id: `create-gee-project-${args.payload.projectId}` }', hold: 'create-answer' }],
    })
    await openDialog(page)
    await page.getByLabel('Display name').fill('Early end')
    await page.getByRole('button', { name: 'Confirm' }).click()
    await expect.poll(() => callsOf(page, 'create_gee_project_cmd')).toHaveLength(1)
    const [call] = await callsOf(page, 'create_gee_project_cmd')
    const taskId = `create-gee-project-${(call.payload as { projectId: string }).projectId}`
    await emitEvent(page, 'cli-task-progress', { taskId, progress: 0.03, message: 'validatingParams' })
    await emitEvent(page, 'gee-project-create-finished', { taskId, status: 'failed', result: null, message: 'invalid roles' })
    await page.evaluate(() => new Promise((done) => setTimeout(done, 30)))
    await releaseHeld(page, 'create-answer')
    await expect.poll(() => pageText(page)).toContain('Failed to create project. Please try again.')
    expect(await page.locator('.gee-env-row--creating').count()).toBe(0)
    await page.close()
  })

  it('lets the next account check clear a failed creation', async () => {
    const page = await openPage({
      detect_gee_projects_cmd: [projectList(project('shared'))],
      detect_billing_accounts_cmd: [{ value: { account: EMAIL, billingAccounts: [] } }],
      create_gee_project_cmd: [{ value: { task_id: 'create-2' } }],
    })
    await openDialog(page)
    await page.getByLabel('Display name').fill('Doomed one')
    await page.getByRole('button', { name: 'Confirm' }).click()
    await page.locator('.gee-env-row--creating').waitFor()
    await emitEvent(page, 'gee-project-create-finished', { taskId: 'create-2', status: 'failed', result: null, message: 'quota' })
    await expect.poll(() => pageText(page)).toContain('Failed to create project. Please try again.')
    await page.getByRole('button', { name: 'Recheck GEE account' }).click()
    await expect.poll(() => pageText(page)).toContain('Which stretch of space-time shall we cross today?')
    await page.close()
  })
})

describe('languages', () => {
  it.each([
    ['zh-CN', '项目列表', '今天想穿越哪一段时空？'],
    ['zh-HK', '項目列表', '今天想穿越哪一段時空？'],
    ['es-ES', 'Proyectos', '¿Qué tramo del espacio-tiempo cruzamos hoy?'],
    ['fr-FR', 'Projets', 'Quelle portion de l’espace-temps traversons-nous aujourd’hui ?'],
  ])('%s', async (language, navLabel, welcome) => {
    const page = await openPage({}, language)
    await showProjects(page, navLabel)
    await expect.poll(() => pageText(page)).toContain(welcome)
    await page.close()
  })
})


describe('the add-project dialog by keyboard', () => {
  const focusedControl = (page: Page) => page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null
    return element?.getAttribute('aria-label') || element?.id || element?.textContent?.trim() || element?.tagName || ''
  })

  async function tabOrder(page: Page, presses: number, key = 'Tab'): Promise<string[]> {
    const order: string[] = []
    for (let press = 0; press < presses; press += 1) {
      await page.keyboard.press(key)
      order.push(await focusedControl(page))
    }
    return order
  }

  it('starts in the name, keeps Tab inside, works the lists by key, and gives the focus back on Escape', async () => {
    const page = await openPage({
      detect_gee_projects_cmd: [projectList(project('shared'))],
      detect_billing_accounts_cmd: [{ value: { account: EMAIL, billingAccounts: [billing('A', true), billing('B', true)] } }],
    })
    await showProjects(page)
    await chooseAccount(page)
    const add = page.getByRole('button', { name: 'Add project' })
    await add.focus()
    await page.keyboard.press('Enter')
    await page.locator('.add-project-modal').waitFor()
    expect(await focusedControl(page)).toBe('add-project-display-name')
    await page.keyboard.type('Keyboard made')
    const controls = ['add-project-purpose', 'About billing accounts', 'Billing account', 'About role templates', 'Role template',
      'About the enabled APIs', 'Enabled APIs', 'Close', 'Confirm', 'add-project-display-name']
    expect(await tabOrder(page, controls.length)).toEqual(controls)
    expect(await tabOrder(page, 2, 'Shift+Tab')).toEqual(['Confirm', 'Close'])

    const manifest = page.locator('.add-project-manifest')
    await page.getByRole('button', { name: 'Billing account', exact: true }).focus()
    await page.keyboard.press('Enter')
    await page.getByRole('listbox', { name: 'Billing account' }).waitFor()
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    await expect.poll(() => manifest.innerText()).toMatch(/Billing account\s+Billing B \(B\)/)
    expect(await focusedControl(page)).toBe('Billing account')

    await page.getByRole('button', { name: 'Enabled APIs', exact: true }).focus()
    await page.keyboard.press('Space')
    await page.getByRole('option', { name: 'aiplatform.googleapis.com' }).focus()
    await page.keyboard.press('Space')
    await page.getByRole('option', { name: 'bigquery.googleapis.com' }).focus()
    await page.keyboard.press('Enter')
    await expect.poll(() => manifest.innerText()).toMatch(/aiplatform\.googleapis\.com/)
    // The first Escape closes the open list only, the second the dialog.
    await page.keyboard.press('Escape')
    expect(await page.getByRole('listbox').count()).toBe(0)
    expect(await focusedControl(page)).toBe('Enabled APIs')
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('.add-project-modal').count()).toBe(0)
    expect(await focusedControl(page)).toBe('Add project')
    expect(await callsOf(page, 'create_gee_project_cmd')).toEqual([])
    await page.close()
  })
})
