import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'
import {
  callsOf,
  closeShellWindow,
  emitEvent,
  installMockShell,
  mockShellCalls,
  releaseHeld,
  type MockAnswer,
} from './support/mock-shell'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const DISKS = {
  total: 3,
  disks: [
    { name: 'Backup', kind: 'external', deviceId: 'disk4' },
    { name: 'Macintosh HD', kind: 'internal', deviceId: 'disk0' },
    { name: 'Scratch', kind: 'internal', deviceId: 'disk2' },
  ],
}

interface Options {
  language?: string
  theme?: string
  welcomeCompleted?: boolean
  answers?: Record<string, MockAnswer[]>
  motion?: 'reduce' | 'no-preference'
}

async function openWorkspace(options: Options = {}): Promise<Page> {
  const page = await harness.context.newPage()
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.emulateMedia({ reducedMotion: options.motion ?? 'reduce' })
  await installMockShell(page, {
    windowLabel: 'main',
    settings: { language: options.language ?? 'en-US', theme: options.theme ?? 'light', welcome_completed: options.welcomeCompleted ?? true },
    answers: { scan_disks_cmd: [{ value: DISKS }], ...options.answers },
  })
  await page.goto(harness.workspaceUrl)
  await page.locator('.dashboard').waitFor()
  return page
}

async function openPreview(): Promise<Page> {
  const page = await harness.context.newPage()
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.emulateMedia({ reducedMotion: 'reduce' })
  await page.goto(harness.workspaceUrl)
  await page.getByRole('button', { name: 'Finish welcome' }).click()
  await page.locator('.app-panel--dashboard-entering').waitFor()
  return page
}

const standInCalls = (page: Page, view: string) =>
  page.evaluate((name) => window.__standIns.calls.filter((call) => call.view === name), view)

const box = async (page: Page, selector: string) => (await page.locator(selector).boundingBox())!

describe('the workspace at start-up', () => {
  it('opens on the environments page with a 270 px column, a collapsed 450 px pane and the default volume', async () => {
    const page = await openWorkspace()
    await expect(page.locator('.top-bar-title').textContent()).resolves.toBe('Environments')
    expect((await box(page, '.left-sidebar')).width).toBe(270)
    const resizer = page.getByRole('separator', { name: 'Resize sidebar' })
    expect(await resizer.getAttribute('aria-valuenow')).toBe('270')
    await expect(page.locator('.right-pane').getAttribute('class')).resolves.toContain('right-pane--collapsed')
    expect(await page.locator('.right-pane').evaluate((pane) => (pane as HTMLElement).style.width)).toBe('0px')
    // The first internal disk reaches the environments page without any user action.
    await page.locator('.stand-in--environments[data-volume="Macintosh HD"]').waitFor()
    await expect(page.locator('.disk-list-name--active').textContent()).resolves.toBe('Macintosh HD')
    await expect(page.locator('.disk-list-name--external').textContent()).resolves.toBe('Backup')

    await page.getByRole('button', { name: 'Select geo' }).click()
    await page.locator('.right-pane-env-name').waitFor()
    expect((await box(page, '.right-pane')).width).toBe(450)
    // Another page clears the selection and shows its hint.
    await page.getByRole('button', { name: 'Templates', exact: true }).click()
    await page.getByText('Select a template to view packages').waitFor()
    await page.getByRole('button', { name: 'Environments', exact: true }).click()
    await page.getByText('Select an environment to view details').waitFor()
    await page.close()
  })

  it('hides the pane and its toggle on the feedback page and restores them afterwards', async () => {
    const page = await openWorkspace()
    await page.getByRole('button', { name: 'Select geo' }).click()
    const contentRight = async () => (await box(page, '.content-layer')).x + (await box(page, '.content-layer')).width
    expect(await contentRight()).toBe(1280 - 450)
    await page.getByRole('button', { name: 'Feedback' }).click()
    expect(await page.locator('.right-pane-toggle').count()).toBe(0)
    expect(await contentRight()).toBe(1280)
    await page.getByRole('button', { name: 'Environments', exact: true }).click()
    expect(await contentRight()).toBe(1280 - 450)
    await expect(page.getByRole('button', { name: 'Collapse right panel' }).count()).resolves.toBe(1)
    await page.close()
  })

  it('rescans only when the selected volume is chosen again', async () => {
    const page = await openWorkspace()
    await page.locator('.stand-in--environments[data-volume="Macintosh HD"]').waitFor()
    await page.getByRole('button', { name: 'Scratch' }).click()
    await page.locator('.stand-in--environments[data-volume="Scratch"]').waitFor()
    expect(await standInCalls(page, 'environments')).toEqual([])
    await page.getByRole('button', { name: 'Scratch' }).press('Enter')
    expect(await standInCalls(page, 'environments')).toEqual([{ view: 'environments', op: 'rescan', args: ['Scratch'] }])
    await page.close()
  })

  it('says a disk scan failed instead of showing no volumes, and lets the user retry', async () => {
    const page = await openWorkspace({
      answers: { scan_disks_cmd: [{ error: { success: false, code: 'INTERNAL_ERROR', message: '未检测到物理卷，系统磁盘表为空或无法解析' } }] },
    })
    await page.getByText('Disk scan failed. Please try again.').waitFor()
    await expect(page.getByRole('button', { name: 'Rescan disks and GPUs' }).isEnabled()).resolves.toBe(true)
    await page.close()
  })

  it('reloads what it loaded behind the welcome flow once the flow ends', async () => {
    const page = await openWorkspace({ welcomeCompleted: false })
    await page.getByRole('button', { name: 'Finish welcome' }).click()
    await expect.poll(async () => (await standInCalls(page, 'projects')).map((call) => call.op)).toContain('detect')
    expect((await standInCalls(page, 'projects')).find((call) => call.op === 'detect')?.args).toEqual([{ force: true }])
    expect((await standInCalls(page, 'environments')).map((call) => call.op)).toEqual(['rescan'])
    await page.close()
  })
})

const status = (projectId: string, billingEnabled: boolean) => ({
  projectId, apis: [{ api: `${projectId}.googleapis.com`, state: 'ENABLED', enabled: true }], allApisEnabled: true,
  billingEnabled, billingAccountId: billingEnabled ? 'billingAccounts/0A' : null, isRegistered: true, registrationState: 'REGISTERED', registrationUrl: '',
})
const members = (projectId: string) => ({
  projectId, account: 'ada@example.org', bindingCount: 3,
  members: [{ member: 'user:ada@example.org', kind: 'user', principal: 'ada@example.org', roles: ['roles/owner', 'roles/editor', 'ROLES/viewer'] }],
})

describe('the navigation column and the account chip', () => {
  it('folds a group without changing the page, marking it as holding the active page', async () => {
    const page = await openWorkspace()
    const group = page.getByRole('button', { name: 'Conda Environments' })
    await expect(group.getAttribute('aria-expanded')).resolves.toBe('true')
    await group.click()
    await expect(group.getAttribute('aria-expanded')).resolves.toBe('false')
    await expect(page.locator('.top-bar-title').textContent()).resolves.toBe('Environments')
    await expect(page.locator('.nav-group--child-active').count()).resolves.toBe(1)
    // Folded children leave the tab order.
    await expect(page.locator('.nav-item--child', { hasText: 'Templates' }).getAttribute('tabindex')).resolves.toBe('-1')
    await group.press('Space')
    await expect(group.getAttribute('aria-expanded')).resolves.toBe('true')
    await page.close()
  })

  it('names the detected account, loads its projects when chosen and rechecks it on refresh', async () => {
    const page = await openWorkspace()
    await page.getByRole('button', { name: 'Projects', exact: true }).click()
    const chip = page.locator('.disk-list-section .disk-list-name')
    await expect(chip.textContent()).resolves.toBe('No Google account signed in')
    await chip.click()
    expect((await standInCalls(page, 'projects')).map((call) => call.op)).not.toContain('loadProjects')

    await page.getByRole('button', { name: 'Report account without organization' }).click()
    await expect(chip.textContent()).resolves.toBe('ada@example.org (No organization)')
    await page.getByRole('button', { name: 'Report account', exact: true }).click()
    await expect(chip.textContent()).resolves.toBe('ada@example.org (Lab)')
    await chip.press('Enter')
    expect((await standInCalls(page, 'projects')).map((call) => call.op)).toContain('loadProjects')

    await page.getByRole('button', { name: 'Report selection' }).click()
    await expect(chip.getAttribute('class')).resolves.toContain('disk-list-name--active')
    await page.getByRole('button', { name: 'Recheck GEE account' }).click()
    await expect(chip.getAttribute('class')).resolves.not.toContain('disk-list-name--active')
    expect((await standInCalls(page, 'projects')).filter((call) => call.op === 'detect').map((call) => call.args)).toEqual([[{ force: true }]])
    await page.close()
  })
})

describe('the detail pane of a project', () => {
  it('never shows project A’s late status under project B', async () => {
    const page = await openWorkspace({
      answers: {
        get_gee_project_status_cmd: [
          { match: { projectId: 'proj-a' }, hold: 'a', value: status('proj-a', false) },
          { match: { projectId: 'proj-b' }, value: status('proj-b', true) },
        ],
        detect_gee_project_members_cmd: [{ match: { projectId: 'proj-b' }, value: members('proj-b') }, { hold: 'never' }],
        detect_gee_tasks_cmd: [{ match: { projectId: 'proj-b', scope: 'all' }, value: { projectId: 'proj-b', tasks: [{ batchEecuUsageSeconds: 180 * 3600 }] } }, { hold: 'never' }],
      },
    })
    await page.getByRole('button', { name: 'Projects', exact: true }).click()
    await page.getByRole('button', { name: 'Select Project A' }).click()
    await page.getByText('Loading project status…').waitFor()
    await page.getByRole('button', { name: 'Select Project B' }).click()
    await page.locator('.right-pane-gee-project-id', { hasText: 'proj-b' }).waitFor()
    await releaseHeld(page, 'a')
    // One task later the released answer and its render have run.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)))
    await expect(page.locator('.right-pane-env-name').textContent()).resolves.toContain('Project B')
    await expect(page.locator('.right-pane-gee-status-table').textContent()).resolves.not.toContain('proj-a')
    // Three roles give three rows, the member named in the first only.
    const rows = await page.locator('.right-pane-gee-member-table tbody tr').evaluateAll((trs) =>
      trs.map((tr) => Array.from(tr.querySelectorAll('td'), (td) => td.textContent?.trim())))
    expect(rows).toEqual([['ada@example.org', 'User', 'owner'], ['', '—', 'editor'], ['', '—', 'viewer']])
    await expect(page.locator('.right-pane-member-count').textContent()).resolves.toBe('1 members')

    await page.getByRole('tab', { name: 'Budget' }).click()
    await expect(page.locator('.right-pane-eecu-tier').textContent()).resolves.toBe('1000EECU·h')
    await page.locator('.right-pane-eecu-chart svg').waitFor()
    await expect.poll(() => page.locator('.right-pane-eecu-chart svg').textContent()).toContain('180.00 EECU·h')
    expect(await callsOf(page, 'detect_gee_tasks_cmd')).toContainEqual({ payload: { projectId: 'proj-b', scope: 'all' } })
    await page.close()
  })

  it('shows each load’s own failure text', async () => {
    const refused = [{ error: { success: false, code: 'GCLOUD_AUTH_ERROR', message: 'no token' } }]
    const page = await openWorkspace({
      answers: { get_gee_project_status_cmd: [{ value: status('proj-a', false) }], detect_gee_project_members_cmd: refused, detect_gee_tasks_cmd: refused },
    })
    await page.getByRole('button', { name: 'Projects', exact: true }).click()
    await page.getByRole('button', { name: 'Select Project A' }).click()
    await page.getByText('Failed to load project members').waitFor()
    await page.getByRole('tab', { name: 'Budget' }).click()
    await page.getByText('Failed to load EECU usage').waitFor()
    expect(await page.locator('.right-pane-eecu-chart').count()).toBe(0)
    await page.close()
  })
})

describe('theme and language choices', () => {
  it('are saved, then announced; a failed save announces nothing', async () => {
    const page = await openWorkspace({
      answers: { patch_settings: [{ match: { theme: 'dark' }, error: { success: false, code: 'CONFIG_PARSE_FAILED', message: 'disk full' } }] },
    })
    await page.getByRole('tab', { name: 'Light' }).waitFor()
    await page.getByRole('tab', { name: 'Dark' }).click()
    // The choice stays applied here although it was not stored.
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark')
    await page.getByRole('tab', { name: 'Follow system' }).click()
    await expect.poll(() => callsOf(page, 'plugin:event|emit')).toHaveLength(1)
    const calls = (await mockShellCalls(page)).filter((call) => call.cmd === 'patch_settings' || call.cmd === 'plugin:event|emit')
    expect(calls.map((call) => call.args)).toEqual([
      { patch: { theme: 'dark' } },
      { patch: { theme: 'system' } },
      { event: 'app-theme-changed', payload: { preference: 'system', systemTheme: 'light', resolvedTheme: 'light' } },
    ])
    await page.close()
  })

  it('follow the desktop at once after Dark, and then its changes', async () => {
    // Inside the shell the web view's scheme is the window's own: dark since the user chose Dark.
    const page = await openWorkspace({ theme: 'dark' })
    await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'dark' })
    const dataTheme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'))
    await page.getByRole('tab', { name: 'Follow system' }).click()
    await expect.poll(() => callsOf(page, 'plugin:event|emit')).toHaveLength(1)
    expect(await dataTheme()).toBeNull()
    expect(await callsOf(page, 'plugin:event|emit')).toEqual([
      { event: 'app-theme-changed', payload: { preference: 'system', systemTheme: 'light', resolvedTheme: 'light' } },
    ])
    await emitEvent(page, 'app-theme-changed', { preference: 'system', systemTheme: 'dark', resolvedTheme: 'dark' })
    await expect.poll(dataTheme).toBe('dark')
    await page.close()
  })

  it('switch every text through the language menu, by keyboard too', async () => {
    const page = await openWorkspace()
    // The language already in use only closes the menu.
    await page.locator('.lang-select__trigger').click()
    await page.getByRole('option', { name: 'English' }).click()
    expect(await page.getByRole('listbox').count()).toBe(0)
    expect(await callsOf(page, 'patch_settings')).toEqual([])
    const seen: [string, string, string | null][] = []
    for (const option of ['Español', 'Français', '繁體中文', '简体中文', 'English']) {
      await page.locator('.lang-select__trigger').click()
      await page.getByRole('option', { name: option }).click()
      const lang = await page.evaluate(() => document.documentElement.lang)
      seen.push([lang, (await page.locator('.top-bar-title').textContent()) ?? '', await page.locator('.left-sidebar-content').getAttribute('lang')])
    }
    expect(seen).toEqual([
      ['es-ES', 'Entornos', 'es-ES'],
      ['fr-FR', 'Environnements', 'fr-FR'],
      ['zh-HK', '環境列表', 'zh-HK'],
      ['zh-CN', '环境列表', 'zh-CN'],
      ['en-US', 'Environments', 'en-US'],
    ])

    const trigger = page.getByRole('button', { name: 'Language' })
    await trigger.focus()
    await page.keyboard.press('Enter')
    await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('English')
    await page.keyboard.press('ArrowDown')
    await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('Español')
    await page.keyboard.press('Escape')
    expect(await page.getByRole('listbox').count()).toBe(0)
    await expect(page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).resolves.toBe('Language')
    await page.keyboard.press('Enter')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.documentElement.lang === 'es-ES')
    await page.close()
  })

  it.each([
    ['light', null, 'rgba(244, 244, 244, 0.8)'],
    ['dark', 'dark', 'rgba(28, 28, 30, 0.85)'],
  ])('paint the workspace in the %s theme', async (theme, dataTheme, paneBackground) => {
    const page = await openWorkspace({ theme })
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(dataTheme)
    expect(await page.locator('.right-pane').evaluate((element) => getComputedStyle(element).backgroundColor)).toBe(paneBackground)
    await page.close()
  })
})

describe('motion', () => {
  const SLIDING = ['.content-layer', '.right-pane-top', '.right-pane', '.nav-children', '.nav-chevron', '.right-pane .tab-indicator']

  it.each([
    ['reduce', false],
    ['no-preference', true],
  ] as const)('under the motion preference %s, animates its slides, folds and spinner: %s', async (motion, moves) => {
    const page = await openWorkspace({ motion, answers: { scan_disks_cmd: [{ hold: 'scan', value: DISKS }] } })
    await page.locator('.disk-list-refresh--spinning').waitFor()
    const durations = await page.evaluate((selectors) => selectors.map((selector) => {
      const element = document.querySelector(selector)
      return element ? getComputedStyle(element).transitionDuration.split(',').some((part) => parseFloat(part) > 0) : null
    }), SLIDING)
    expect(durations).toEqual(SLIDING.map(() => moves))
    const spin = await page.locator('.disk-list-refresh--spinning .refresh-icon').evaluate((icon) => getComputedStyle(icon).animationName)
    expect(spin !== 'none').toBe(moves)
    await releaseHeld(page, 'scan')
    await page.close()
  })
})

describe('dragging the side panels', () => {
  async function drag(page: Page, selector: string, dx: number): Promise<void> {
    const handle = await box(page, selector)
    const x = handle.x + handle.width / 2
    const y = handle.y + handle.height / 2
    await page.mouse.move(x, y)
    await page.mouse.down()
    await page.mouse.move(x + dx, y, { steps: 4 })
    await page.mouse.up()
  }

  it('clamps the column to 200..300 px and the pane to 450..600 px', async () => {
    const page = await openWorkspace()
    // Wide enough for both at their widest beside the list.
    await page.setViewportSize({ width: 1600, height: 900 })
    await drag(page, '.left-sidebar-resizer', -500)
    expect((await box(page, '.left-sidebar')).width).toBe(200)
    await drag(page, '.left-sidebar-resizer', 500)
    expect((await box(page, '.left-sidebar')).width).toBe(300)
    await page.getByRole('button', { name: 'Select geo' }).click()
    await drag(page, '.right-pane-resizer', -500)
    expect((await box(page, '.right-pane')).width).toBe(600)
    await drag(page, '.right-pane-resizer', 500)
    expect((await box(page, '.right-pane')).width).toBe(450)
    await page.close()
  })

  it('ends a drag released outside the page, and moves by arrow keys', async () => {
    const page = await openWorkspace()
    const resizer = page.getByRole('separator', { name: 'Resize sidebar' })
    const handle = await box(page, '.left-sidebar-resizer')
    await page.mouse.move(handle.x + 4, handle.y + 100)
    await page.mouse.down()
    await expect(page.locator('.dashboard').getAttribute('class')).resolves.toContain('dashboard--resizing-sidebar')
    // The button came up outside the window: the next move arrives with no button held.
    await page.evaluate(() => document.dispatchEvent(new MouseEvent('mousemove', { clientX: 600, clientY: 100, buttons: 0 })))
    await expect(page.locator('.dashboard').getAttribute('class')).resolves.not.toContain('dashboard--resizing-sidebar')
    expect(await page.evaluate(() => document.body.style.cursor)).toBe('')
    await page.mouse.up()

    await resizer.focus()
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('ArrowLeft')
    expect(await resizer.getAttribute('aria-valuenow')).toBe('250')
    await page.keyboard.press('End')
    expect(await resizer.getAttribute('aria-valuenow')).toBe('300')

    // The pane's edge is on its left: the left arrow widens it.
    await page.getByRole('button', { name: 'Select geo' }).click()
    const paneResizer = page.getByRole('separator', { name: 'Resize right panel' })
    await paneResizer.focus()
    await page.keyboard.press('ArrowRight')
    expect(await paneResizer.getAttribute('aria-valuenow')).toBe('450')
    await page.keyboard.press('ArrowLeft')
    expect(await paneResizer.getAttribute('aria-valuenow')).toBe('460')
    expect((await box(page, '.right-pane')).width).toBe(460)
    await page.close()
  })
})

describe('the update toast', () => {
  const updater: Record<string, MockAnswer[]> = {
    'plugin:updater|check': [{ value: { rid: 9, version: '0.5.0', body: '' } }],
    'plugin:updater|download_and_install': [{ hold: 'download', value: null }],
    'plugin:resources|close': [{ value: null }],
    'plugin:process|restart': [{ value: null }],
  }

  it('shows 0 % while a download of unknown length runs, then the installing text, then restarts', async () => {
    const page = await openWorkspace({ answers: { ...updater, get_settings: [{ value: { language: 'en-US', theme: 'light', last_update_check_at: new Date().toISOString() } }] } })
    await emitEvent(page, 'app-update-available', { version: '0.5.0', body: '' })
    const toast = page.getByRole('dialog', { name: 'Tessellar Studio 0.5.0 is available. Install now?' })
    await toast.waitFor()
    await toast.getByRole('button', { name: 'Install' }).click()
    await expect.poll(() => callsOf(page, 'plugin:updater|download_and_install')).toHaveLength(1)
    const [{ onEvent }] = await callsOf(page, 'plugin:updater|download_and_install')
    await emitEvent(page, String(onEvent), { event: 'Started', data: { contentLength: null } })
    await emitEvent(page, String(onEvent), { event: 'Progress', data: { chunkLength: 4096 } })
    await toast.getByText('Downloading 0.5.0… 0%').waitFor()
    await expect(toast.getByRole('button', { name: 'Later' }).isDisabled()).resolves.toBe(true)
    await emitEvent(page, String(onEvent), { event: 'Finished' })
    await toast.getByText('Installing, restarting soon…').waitFor()
    await releaseHeld(page, 'download')
    await expect.poll(() => callsOf(page, 'plugin:process|restart')).toHaveLength(1)
    await page.close()
  })

  it('keeps Install disabled while a background job runs, saying why', async () => {
    const page = await openWorkspace({ answers: updater })
    await page.getByRole('button', { name: 'New environment' }).click()
    await page.getByRole('button', { name: 'Start creation' }).click()
    await emitEvent(page, 'app-update-available', { version: '0.5.0', body: '' })
    const toast = page.locator('.update-toast')
    await toast.getByText('A task is running. Installing restarts the app and would stop it, so wait until the task ends.').waitFor()
    await expect(toast.getByRole('button', { name: 'Install' }).isDisabled()).resolves.toBe(true)
    await page.close()
  })
})

describe('dialogs and template files', () => {
  it('opens the create-environment dialog with fresh templates, closes it by the mask, and not again while a creation runs', async () => {
    const page = await openWorkspace()
    await page.locator('.stand-in--environments[data-volume="Macintosh HD"]').waitFor()
    const newEnvironment = page.getByRole('button', { name: 'New environment' })
    await newEnvironment.click()
    const dialog = page.locator('.stand-in--create-env')
    await dialog.waitFor()
    expect((await standInCalls(page, 'templates')).map((call) => call.op)).toEqual(['reload'])
    const [opened] = (await page.evaluate(() => window.__standIns.calls)).filter((call) => call.view === 'createEnvironment')
    expect(opened.props).toMatchObject({ hasExe: true, volumeName: 'Macintosh HD', templates: [{ id: 'geospatial' }] })
    await page.locator('.dashboard-mask').click({ position: { x: 5, y: 5 } })
    await dialog.waitFor({ state: 'detached' })

    await newEnvironment.click()
    await page.getByRole('button', { name: 'Start creation' }).click()
    await dialog.waitFor({ state: 'detached' })
    // A refused opening asks the templates page for nothing.
    await newEnvironment.click()
    expect((await standInCalls(page, 'templates')).map((call) => call.op)).toEqual(['reload', 'reload'])
    expect(await dialog.count()).toBe(0)
    await page.close()
  })

  it('takes a template file opened from the file manager to the templates page before importing it', async () => {
    const page = await openWorkspace()
    await page.locator('.stand-in--environments[data-volume="Macintosh HD"]').waitFor()
    await emitEvent(page, 'tessellar-open-vqt', ['/data/field.vqt'])
    await expect.poll(() => standInCalls(page, 'templates')).toEqual([{ view: 'templates', op: 'importFromFilePath', args: ['/data/field.vqt'] }])
    await expect(page.locator('.top-bar-title').textContent()).resolves.toBe('Templates')
    await expect(page.locator('.stand-in--templates').isVisible()).resolves.toBe(true)
    await page.close()
  })
})

describe('package edits and settings', () => {
  it('opens the add-packages dialog for a private environment and keeps an edit started with task_id only', async () => {
    const page = await openWorkspace()
    await page.getByRole('button', { name: 'Select base' }).click()
    expect(await page.getByRole('button', { name: 'Add packages' }).count()).toBe(0)
    await page.getByRole('button', { name: 'Select geo' }).click()
    await page.getByRole('button', { name: 'Add packages' }).click()
    const [dialog] = await standInCalls(page, 'addPackages')
    expect(dialog.props).toMatchObject({ volumeName: 'Macintosh HD', envName: 'geo' })
    await page.evaluate(() => {
      window.__standIns.installStarted = { task_id: 'edit-geo-2', envName: 'geo', packages: ['rasterio'], removed: [] }
    })
    await page.getByRole('button', { name: 'Start install' }).click()
    await emitEvent(page, 'app-update-available', { version: '0.5.0', body: '' })
    // The edit is a running job: the toast says so.
    await page.locator('.update-toast').getByText(/A task is running/).waitFor()
    await page.close()
  })

  it('opens the settings window from the footer and notices when it closes', async () => {
    const page = await openWorkspace()
    const settings = page.getByRole('button', { name: 'Settings' })
    await settings.click()
    await expect.poll(() => callsOf(page, 'plugin:webview|create_webview_window')).toHaveLength(1)
    const [{ options }] = await callsOf(page, 'plugin:webview|create_webview_window')
    expect(options).toMatchObject({ label: 'settings', url: '/', width: 600, height: 700, minWidth: 480, minHeight: 520 })
    await expect(settings.getAttribute('class')).resolves.toContain('active')
    await closeShellWindow(page, 'settings')
    await expect.poll(() => settings.getAttribute('class')).not.toContain('active')
    await page.close()
  })
  it('shows the settings as open when their window already exists at start', async () => {
    const page = await openWorkspace({ answers: { 'plugin:window|get_all_windows': [{ value: ['main', 'settings'] }] } })
    const settings = page.getByRole('button', { name: 'Settings' })
    await expect.poll(() => settings.getAttribute('class')).toContain('active')
    await closeShellWindow(page, 'settings')
    await expect.poll(() => settings.getAttribute('class')).not.toContain('active')
    await page.close()
  })
})

describe('shared widgets on a page', () => {
  it('keep a context menu 8 px inside the window, focus its first item and close it on scroll', async () => {
    const page = await openWorkspace()
    await page.getByRole('button', { name: 'Feedback' }).click()
    const opener = page.getByRole('button', { name: 'Row menu' })
    await opener.click()
    const menu = page.getByRole('menu', { name: 'Row actions' })
    const placed = (await menu.boundingBox())!
    expect(Math.round(placed.x + placed.width)).toBe(1280 - 8)
    expect(Math.round(placed.y + placed.height)).toBe(800 - 8)
    await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('Export')
    // The arrows skip the disabled item.
    await page.keyboard.press('ArrowDown')
    await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('Delete')
    // A disabled item neither selects nor closes.
    await page.getByRole('menuitem', { name: 'Locked' }).click({ force: true })
    await expect(menu.count()).resolves.toBe(1)
    await page.keyboard.press('Escape')
    await expect(menu.count()).resolves.toBe(0)
    await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('Row menu')

    await opener.click()
    await page.locator('.stand-in-scroll').evaluate((element) => element.scrollBy(0, 200))
    await menu.waitFor({ state: 'detached' })
    expect(await standInCalls(page, 'menu')).toEqual([])
    await page.close()
  })

  it('let Enter on Cancel cancel a delete confirmation, keep the focus inside and give it back', async () => {
    const page = await openWorkspace()
    await page.getByRole('button', { name: 'Feedback' }).click()
    const opener = page.getByRole('button', { name: 'Delete row' })
    await opener.click()
    const dialog = page.getByRole('dialog', { name: 'Delete row?' })
    await dialog.waitFor()
    // A destructive dialog starts on Cancel.
    await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('Cancel')
    await page.keyboard.press('Tab')
    await page.keyboard.press('Tab')
    await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('Cancel')
    await page.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    expect((await standInCalls(page, 'confirm')).map((call) => call.op)).toEqual(['cancel'])
    await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('Delete row')

    await opener.click()
    await page.keyboard.press('Tab')
    await page.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    expect((await standInCalls(page, 'confirm')).map((call) => call.op)).toEqual(['cancel', 'confirm'])
    await page.close()
  })

  it('sort a package table from its header button, missing sizes first ascending', async () => {
    const page = await openWorkspace()
    await page.getByRole('button', { name: 'Select geo' }).click()
    const header = page.getByRole('button', { name: 'Size' })
    const names = () => page.locator('.right-pane-packages-table tbody tr td:first-child').allTextContents()
    await header.focus()
    await page.keyboard.press('Enter')
    // The size column sorts missing sizes as −1: first ascending.
    expect((await names()).map((name) => name.trim())).toEqual(['tiny', 'numpy', 'gdal'])
    await page.keyboard.press('Space')
    expect((await names()).map((name) => name.trim())).toEqual(['gdal', 'numpy', 'tiny'])
    await page.close()
  })
})

describe('the workspace in the preview', () => {
  it('shows sample volumes, a sample account and a sample project without sending a command', async () => {
    const page = await openPreview()
    await expect(page.locator('.disk-list-name').allTextContents()).resolves.toEqual(['Macintosh HD', 'Field Data'])
    await page.getByRole('button', { name: 'Projects', exact: true }).click()
    await expect(page.locator('.disk-list-section .disk-list-name').textContent()).resolves.toBe('preview@example.org (example.org)')
    await page.getByRole('button', { name: 'Select Project A' }).click()
    await expect(page.locator('.right-pane-gee-member-table tbody tr').count()).resolves.toBe(4)
    await page.getByRole('tab', { name: 'Budget' }).click()
    await expect.poll(() => page.locator('.right-pane-eecu-chart svg').textContent()).toContain('42.50 EECU·h')
    await expect(page.locator('.right-pane-eecu-tier').textContent()).resolves.toBe('150EECU·h')
    await page.close()
  })
})

describe('closing the window while tasks run', () => {
  it('asks first: keeping the window dismisses the question, stopping the tasks quits through the shell', async () => {
    const page = await openWorkspace({ answers: { 'plugin:process|exit': [{ value: null }] } })
    const dialog = page.getByRole('alertdialog', { name: 'Tasks are still running' })
    await emitEvent(page, 'app-quit-requested', { runningTasks: 2 })
    await expect(dialog.textContent()).resolves.toContain('2 tasks are still running. Quitting stops them.')
    // The safe choice has the focus, and Tab stays inside the question.
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Keep window')
    await page.keyboard.press('Tab')
    await page.keyboard.press('Tab')
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Keep window')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    expect(await callsOf(page, 'plugin:process|exit')).toEqual([])

    await emitEvent(page, 'app-quit-requested', { runningTasks: 1 })
    await page.getByRole('button', { name: 'Stop tasks and quit' }).click()
    await expect.poll(() => callsOf(page, 'plugin:process|exit')).toHaveLength(1)
    await dialog.waitFor({ state: 'detached' })
    await page.close()
  })
})
