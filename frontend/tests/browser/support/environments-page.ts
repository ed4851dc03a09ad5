import type { Page } from 'playwright-core'
import { ENV_ROOT, scanOf } from './environment-records'
import type { Harness } from './harness'
import { openMainWindow } from './main-window'
import type { MockAnswer } from './mock-shell'

// The environments page of the main window against the scripted shell, and what its tests share.

export const MAIN = 'Macintosh HD'
const DISKS = {
  total: 2,
  disks: [
    { name: MAIN, kind: 'internal', deviceId: 'disk0' },
    { name: 'Scratch', kind: 'internal', deviceId: 'disk2' },
  ],
}

export const cached = (volumeName: string, environments: unknown[]): MockAnswer =>
  ({ match: { volumeName }, value: { hit: true, volumeMounted: true, result: scanOf(volumeName, environments) } })
export const revalidated = (volumeName: string, environments: unknown[], extra: Partial<MockAnswer> = {}): MockAnswer =>
  ({ match: { volumeName }, value: { applied: true, volumeMounted: true, fullScan: false, result: scanOf(volumeName, environments) }, ...extra })
export const refusal = (message: string) => ({ success: false, code: 'CONDA_ENV_ERROR', message })

/** The main window on the environments page, with two internal volumes and geo active. */
export async function openEnvironmentsPage(harness: Harness, answers: Record<string, MockAnswer[]>, language = 'en-US'): Promise<Page> {
  const page = await openMainWindow(harness, {
    language,
    viewport: { width: 1280, height: 800 },
    answers: {
      scan_disks_cmd: [{ value: DISKS }],
      detect_activated_conda_cmd: [{ value: { volumeName: MAIN, isActivated: true, envName: 'geo', prefix: `${ENV_ROOT}/envs/geo`, source: 'active_env_file' } }],
      ...answers,
    },
  })
  await page.locator('.dashboard').waitFor()
  return page
}

/** Lets the page take every answer and event already on their way. */
export const settle = (page: Page) => page.evaluate(() => new Promise((done) => setTimeout(done, 20)))
export const cardNames = (page: Page) => page.locator('.conda-env-row .conda-env-name__text').allTextContents()
export const card = (page: Page, name: string) => page.locator('.conda-env-row .conda-env-item', { has: page.locator('.conda-env-name__text', { hasText: new RegExp(`^${name}$`) }) })

export async function startCreate(page: Page, name = 'geo2'): Promise<void> {
  await page.getByRole('button', { name: 'Add environment' }).first().click()
  await page.locator('.add-conda-modal input.form-control').first().fill(name)
  await page.getByRole('button', { name: 'Confirm' }).click()
}

export async function openAddPackages(page: Page, name = 'geo'): Promise<void> {
  await card(page, name).click()
  await page.getByRole('button', { name: 'Add packages' }).click()
  await page.locator('.add-packages-modal').waitFor()
}

/** Sends a package edit that removes packages: Confirm, then the removal confirmed. */
export async function confirmRemoval(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Confirm' }).click()
  await page.getByRole('button', { name: 'Remove and apply' }).click()
}
