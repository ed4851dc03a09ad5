import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { lowContrastTexts } from './support/contrast'
import { startHarness, type Harness } from './support/harness'
import { openMainWindow } from './support/main-window'
import { installMockShell, type MockAnswer } from './support/mock-shell'
import { EMAIL, WORKSPACE_ANSWERS } from './support/workspace-answers'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const organizations = [{ organizationId: '101', displayName: 'north.example', directoryCustomerId: null, canCreateProjects: true }]

type Theme = 'light' | 'dark'

async function openMain(theme: Theme, language = 'en-US', welcomeCompleted = true, answers: Record<string, MockAnswer[]> = {}): Promise<Page> {
  // The welcome flow's entrances and waits run on the page's clock, moved on by `passSteps`.
  return openMainWindow(harness, { language, theme, welcomeCompleted, clock: !welcomeCompleted, answers: { ...WORKSPACE_ANSWERS, ...answers } })
}

/** Lets a welcome step's entrance and the wait before its buttons end. */
const passSteps = (page: Page) => page.clock.runFor(3000)

async function openWorkspace(theme: Theme, language = 'en-US'): Promise<Page> {
  const page = await openMain(theme, language)
  await page.locator('.dashboard').waitFor()
  return page
}

async function openSettings(theme: Theme): Promise<Page> {
  const page = await harness.context.newPage()
  page.setDefaultTimeout(8000)
  await page.setViewportSize({ width: 600, height: 700 })
  await installMockShell(page, {
    windowLabel: 'settings',
    settings: {
      language: 'en-US', theme, welcome_completed: true,
      gcloud: { active_account: EMAIL, username: 'me', organization_id: '101', organizations },
    },
    answers: {
      get_app_version: [{ value: '0.4.1-beta.1' }],
      'plugin:window|set_title': [{ value: null }],
      'plugin:opener|open_url': [{ value: null }],
    },
  })
  await page.goto(harness.url)
  await page.locator('.settings-window').waitFor()
  return page
}

const nav = async (page: Page, label: string) => {
  await page.locator('.left-sidebar').getByRole('button', { name: label, exact: true }).click()
}

async function environmentsPage(theme: Theme): Promise<Page> {
  const page = await openWorkspace(theme)
  await page.locator('.conda-env-row').nth(2).waitFor()
  await page.locator('.conda-env-row .conda-env-item').first().click()
  await page.locator('.right-pane-env-name').waitFor()
  return page
}

async function createDialog(theme: Theme): Promise<Page> {
  const page = await environmentsPage(theme)
  await page.getByRole('button', { name: 'Add environment' }).first().click()
  await page.locator('.add-conda-modal').waitFor()
  return page
}

async function addPackagesDialog(theme: Theme): Promise<Page> {
  const page = await environmentsPage(theme)
  await page.getByRole('button', { name: 'Add packages' }).click()
  await page.locator('.add-packages-modal').waitFor()
  return page
}

async function rowMenu(theme: Theme): Promise<Page> {
  const page = await environmentsPage(theme)
  await page.locator('.conda-env-more-btn').first().click()
  await page.locator('.right-mouse-menu__option').first().waitFor()
  return page
}

async function deleteConfirmation(theme: Theme): Promise<Page> {
  const page = await rowMenu(theme)
  await page.locator('.right-mouse-menu__option--danger').click()
  await page.locator('.confirm-modal').waitFor()
  return page
}

async function templatesPage(theme: Theme): Promise<Page> {
  const page = await openWorkspace(theme)
  await nav(page, 'Templates')
  await page.locator('.conda-template-item').nth(1).waitFor()
  await page.locator('.conda-template-item').first().click()
  return page
}

/** The templates page in the smallest window: icons for the theme, and the pane's note of left-out columns. */
async function smallTemplatesPage(theme: Theme): Promise<Page> {
  const page = await templatesPage(theme)
  await page.setViewportSize({ width: 1024, height: 720 })
  await page.locator('.right-pane-packages-left-out').waitFor()
  return page
}

async function projectsPage(theme: Theme): Promise<Page> {
  const page = await openWorkspace(theme)
  await nav(page, 'Projects')
  await page.getByRole('button', { name: new RegExp(`^${EMAIL}`) }).click()
  await page.locator('.gee-env-row').nth(1).waitFor()
  await page.locator('.gee-env-row').first().click()
  return page
}

async function templateEditor(theme: Theme): Promise<Page> {
  const page = await templatesPage(theme)
  await page.getByRole('button', { name: 'Add template', exact: true }).click()
  await page.locator('.add-conda-modal').waitFor()
  return page
}

const projectPaneTab = (tabName: string) => async (theme: Theme): Promise<Page> => {
  const page = await projectsPage(theme)
  await page.locator('.right-pane').getByRole('tab', { name: tabName }).click()
  await expect.poll(() => page.locator('.right-pane').getByRole('tab', { name: tabName }).getAttribute('aria-selected')).toBe('true')
  return page
}

async function addProjectDialog(theme: Theme): Promise<Page> {
  const page = await projectsPage(theme)
  await page.locator('.gee-env-add').click()
  await page.locator('.add-project-modal').waitFor()
  return page
}

async function feedbackPage(theme: Theme): Promise<Page> {
  const page = await openWorkspace(theme)
  await nav(page, 'Feedback')
  await page.locator('.feedback-channel-label').first().waitFor()
  return page
}

const settingsPage = (tabLabel: string) => async (theme: Theme): Promise<Page> => {
  const page = await openSettings(theme)
  await page.getByRole('tab', { name: tabLabel }).click()
  await page.locator('.settings-window-title', { hasText: tabLabel }).waitFor()
  return page
}

const TOOLCHAIN_READY = {
  isEnvExists: true, alreadyInstalled: true, progress: 1, message: '本地研究环境已存在，跳过安装', dataDir: '/Users/lab/env', gcloudPath: null, pythonPath: null,
}
const welcomeAnswers = (signedIn: boolean, bootstrap: MockAnswer = { value: TOOLCHAIN_READY }): Record<string, MockAnswer[]> => ({
  ensure_welcome_environment_cmd: [bootstrap],
  check_welcome_gcloud_login: [{ value: signedIn ? { loggedIn: true, message: '' } : { loggedIn: false, message: '尚未完成 Google ADC 登录' } }],
  start_welcome_gcloud_login: [{ value: { authUrl: 'https://accounts.google.com/o/oauth2/auth?client_id=standin' } }],
})

async function welcomeIntroduction(theme: Theme, answers = welcomeAnswers(false)): Promise<Page> {
  const page = await openMain(theme, 'en-US', false, answers)
  await page.locator('.first-page-line--title').waitFor()
  await passSteps(page)
  return page
}

async function welcomePrivacy(theme: Theme, answers = welcomeAnswers(false)): Promise<Page> {
  const page = await welcomeIntroduction(theme, answers)
  await page.getByRole('button', { name: 'Next step', exact: true }).click({ force: true })
  await page.locator('.privacy-page').waitFor()
  await passSteps(page)
  return page
}

async function welcomeMigration(theme: Theme, answers = welcomeAnswers(false)): Promise<Page> {
  const page = await welcomePrivacy(theme, answers)
  await page.getByRole('checkbox').check()
  await page.getByRole('button', { name: 'I have read and agree to the privacy & user terms', exact: true }).click()
  await page.locator('.change-machine-page').waitFor()
  await passSteps(page)
  return page
}

async function welcomeStepAfterMigration(theme: Theme, answers: Record<string, MockAnswer[]>, step: string): Promise<Page> {
  const page = await welcomeMigration(theme, answers)
  await page.getByRole('button', { name: 'This is a new machine — skip', exact: true }).click()
  await page.locator(step).waitFor()
  await passSteps(page)
  return page
}

const welcomeBootstrap = (theme: Theme) => welcomeStepAfterMigration(theme, welcomeAnswers(false, { hold: 'never' }), '.env-page')
const welcomeSignIn = (theme: Theme) => welcomeStepAfterMigration(theme, welcomeAnswers(false), '.login-page')
const welcomeGreeting = (theme: Theme) => welcomeStepAfterMigration(theme, welcomeAnswers(true), '.hello-page')

const PAGES: [string, (theme: Theme) => Promise<Page>][] = [
  ['the welcome introduction', welcomeIntroduction],
  ['the welcome privacy step', welcomePrivacy],
  ['the welcome migration step', welcomeMigration],
  ['the welcome toolchain step', welcomeBootstrap],
  ['the welcome sign-in step', welcomeSignIn],
  ['the welcome greeting', welcomeGreeting],
  ['the environments page with its detail pane', environmentsPage],
  ['the create-environment dialog', createDialog],
  ['the add-packages dialog', addPackagesDialog],
  ['an environment\'s menu', rowMenu],
  ['the delete confirmation', deleteConfirmation],
  ['the templates page', templatesPage],
  ['the templates page in a small window', smallTemplatesPage],
  ['the template editor', templateEditor],
  ['the projects page', projectsPage],
  ['the project pane\'s tasks', projectPaneTab('Tasks')],
  ['the project pane\'s budget', projectPaneTab('Budget')],
  ['the add-project dialog', addProjectDialog],
  ['the feedback page', feedbackPage],
  ['the General settings', settingsPage('General')],
  ['the Google Cloud settings', settingsPage('Google Cloud')],
  ['the Sync settings', settingsPage('Sync')],
  ['the Data & Privacy settings', settingsPage('Data & Privacy')],
  ['the About settings', settingsPage('About')],
]

describe('contrast', () => {
  it.each(PAGES.flatMap(([name, open]) => (['light', 'dark'] as const).map((theme) => [name, theme, open] as const)))(
    'every text of %s in the %s theme stands out at least 4.5:1',
    async (_name, theme, open) => {
      const page = await open(theme)
      // The light theme is the root's own; the dark one marks it.
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme ?? 'light')).toBe(theme)
      const low = await lowContrastTexts(page)
      expect(low.map(({ text, where, ratio }) => `${ratio}:1 "${text}" in ${where}`)).toEqual([])
      await page.close()
    },
  )
})

describe('texts and looks', () => {
  it('shows the Python version the core does not know in the page language', async () => {
    const page = await openWorkspace('light', 'zh-CN')
    const base = page.locator('.conda-env-row', { has: page.locator('.conda-env-name__text', { hasText: /^base$/ }) })
    await expect.poll(() => base.locator('.conda-env-meta__version').textContent().then((text) => text?.trim())).toBe('未知')
    await page.close()
  })

  it('names every tab of the project pane beside an icon of its own', async () => {
    const page = await projectsPage('light')
    const tabs = page.locator('.right-pane [role=tab]')
    await expect.poll(() => tabs.count()).toBe(3)
    const shown = await tabs.evaluateAll((buttons) => buttons.map((button) => {
      const label = button.querySelector('.tab-label')!
      const { width } = label.getBoundingClientRect()
      return { label: label.textContent, readable: width > 8 && label.scrollWidth <= Math.ceil(width), icon: button.querySelector('svg')?.innerHTML }
    }))
    expect(shown.map(({ label, readable }) => [label, readable])).toEqual([['Overview', true], ['Tasks', true], ['Budget', true]])
    expect(new Set(shown.map(({ icon }) => icon)).size).toBe(3)
    await page.close()
  })

  it('draws an unselected radio in the dark theme without the selected one’s fill', async () => {
    const page = await openSettings('dark')
    const radios = page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio')
    await expect(radios.nth(2).isChecked()).resolves.toBe(true)
    // The centre of each radio as painted, decoded in the page from its screenshot.
    const centres: number[][] = []
    for (let i = 0; i < 3; i += 1) {
      const shot = (await radios.nth(i).screenshot()).toString('base64')
      centres.push(await page.evaluate(async (png) => {
        const image = new Image()
        image.src = `data:image/png;base64,${png}`
        await image.decode()
        const canvas = document.createElement('canvas')
        canvas.width = image.width
        canvas.height = image.height
        const ctx = canvas.getContext('2d')!
        ctx.drawImage(image, 0, 0)
        return [...ctx.getImageData(Math.floor(image.width / 2), Math.floor(image.height / 2), 1, 1).data.slice(0, 3)]
      }, shot))
    }
    const brightness = (rgb: number[]) => rgb.reduce((sum, value) => sum + value, 0) / 3
    // "Follow system" and "Light" are unselected: dark like the page, unlike the selected "Dark".
    expect(brightness(centres[0])).toBeLessThan(80)
    expect(brightness(centres[1])).toBeLessThan(80)
    expect(brightness(centres[2])).toBeGreaterThan(160)
    await page.close()
  })
})
