import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { ENV_ROOT, env, pkg, scanOf } from './support/environment-records'
import { startHarness, type Harness } from './support/harness'
import { openMainWindow } from './support/main-window'
import { callsOf, emitEvent, releaseHeld, type MockAnswer } from './support/mock-shell'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const ROOT = ENV_ROOT
const MAIN = 'Macintosh HD'
const DISKS = {
  total: 2,
  disks: [
    { name: MAIN, kind: 'internal', deviceId: 'disk0' },
    { name: 'Scratch', kind: 'internal', deviceId: 'disk2' },
  ],
}

const cached = (volumeName: string, environments: unknown[]): MockAnswer =>
  ({ match: { volumeName }, value: { hit: true, volumeMounted: true, result: scanOf(volumeName, environments) } })
const revalidated = (volumeName: string, environments: unknown[], extra: Partial<MockAnswer> = {}): MockAnswer =>
  ({ match: { volumeName }, value: { applied: true, volumeMounted: true, fullScan: false, result: scanOf(volumeName, environments) }, ...extra })
const refusal = (message: string) => ({ success: false, code: 'CONDA_ENV_ERROR', message })

async function openPage(answers: Record<string, MockAnswer[]>, language = 'en-US'): Promise<Page> {
  const page = await openMainWindow(harness, {
    language,
    viewport: { width: 1280, height: 800 },
    answers: {
    scan_disks_cmd: [{ value: DISKS }],
    detect_activated_conda_cmd: [{ value: { volumeName: MAIN, isActivated: true, envName: 'geo', prefix: `${ROOT}/envs/geo`, source: 'active_env_file' } }],
    ...answers,
    },
  })
  await page.locator('.dashboard').waitFor()
  return page
}

/** Lets the page take every answer and event already on their way. */
const settle = (page: Page) => page.evaluate(() => new Promise((done) => setTimeout(done, 20)))
const cardNames = (page: Page) => page.locator('.conda-env-row .conda-env-name__text').allTextContents()
const card = (page: Page, name: string) => page.locator('.conda-env-row .conda-env-item', { has: page.locator('.conda-env-name__text', { hasText: new RegExp(`^${name}$`) }) })

async function startCreate(page: Page, name = 'geo2'): Promise<void> {
  await page.getByRole('button', { name: 'Add environment' }).first().click()
  await page.locator('.add-conda-modal input.form-control').first().fill(name)
  await page.getByRole('button', { name: 'Confirm' }).click()
}

async function openAddPackages(page: Page, name = 'geo'): Promise<void> {
  await card(page, name).click()
  await page.getByRole('button', { name: 'Add packages' }).click()
  await page.locator('.add-packages-modal').waitFor()
}

describe('loading a volume', () => {
  it('shows a cached volume at once and revalidates only when refresh is pressed', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo'), env('climate'), env('base', { isBase: true, locationKind: '本机', pythonPath: '/opt/conda/bin/python' })])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')])],
    })
    await page.locator('.conda-env-row').nth(2).waitFor()
    expect(await cardNames(page)).toEqual(['geo', 'climate', 'base'])
    // Only private rows carry the active marker and the menu; geo is the active one.
    expect(await page.locator('.conda-env-active-dot').count()).toBe(2)
    expect(await card(page, 'geo').locator('.conda-env-active-dot').getAttribute('aria-pressed')).toBe('true')
    expect(await card(page, 'base').locator('.conda-env-more-btn').count()).toBe(0)
    await settle(page)
    expect([await callsOf(page, 'scan_conda_environments_cmd'), await callsOf(page, 'revalidate_conda_env_cache_cmd')]).toEqual([[], []])

    await page.getByRole('button', { name: 'Refresh environments' }).click()
    await page.waitForFunction(() => document.querySelectorAll('.conda-env-row').length === 1)
    expect(await callsOf(page, 'revalidate_conda_env_cache_cmd')).toEqual([{ args: { volumeName: MAIN } }])
    await page.close()
  })

  it('scans the active volume again, ignoring its cache, when it is picked again', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      scan_conda_environments_cmd: [{ value: scanOf(MAIN, [env('geo'), env('new')]) }],
    })
    await card(page, 'geo').waitFor()
    await page.getByRole('button', { name: MAIN }).click()
    await card(page, 'new').waitFor()
    expect([(await callsOf(page, 'load_conda_env_cache_cmd')).length, (await callsOf(page, 'scan_conda_environments_cmd')).length]).toEqual([1, 1])
    await page.close()
  })

  it('drops the late answer of a volume left during its full scan', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [{ match: { volumeName: MAIN }, value: { hit: false, volumeMounted: true, result: null } }, cached('Scratch', [env('scratchy')])],
      scan_conda_environments_cmd: [{ match: { volumeName: MAIN }, value: scanOf(MAIN, [env('old')]), hold: 'main-scan' }],
    })
    await page.getByText('Scanning Conda environments…').waitFor()
    await page.getByRole('button', { name: 'Scratch' }).click()
    await card(page, 'scratchy').waitFor()
    await releaseHeld(page, 'main-scan')
    await settle(page)
    expect(await cardNames(page)).toEqual(['scratchy'])
    await page.close()
  })

  it.each([
    ['a failed scan names the failure, not an empty volume', { error: refusal('未找到名为 Macintosh HD 的物理卷') }, 'Could not scan this volume for Conda environments. Refresh to try again.'],
    ['an empty volume without conda offers to create one', { value: scanOf(MAIN, [], false) }, 'No Conda executable found. Tessellar Studio is ready — click to create and add an environment'],
    ['an empty volume with conda offers to add one', { value: scanOf(MAIN, [], true) }, 'No Conda environments found. Tessellar Studio is ready — click to add an environment'],
  ])('%s', async (_case, scan, sentence) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [{ value: { hit: false, volumeMounted: true, result: null } }],
      scan_conda_environments_cmd: [scan],
    })
    await page.locator('.conda-env-no-data-text').waitFor()
    expect(await page.locator('.conda-env-no-data-text').textContent()).toContain(sentence)
    expect(await page.locator('.conda-env-actions--solo').getByRole('button', { name: 'Refresh environments' }).isEnabled()).toBe(true)
    await page.close()
  })
})

describe('graphics adapters', () => {
  const rtx = { name: 'NVIDIA Corporation AD104 [GeForce RTX 4070]', vendor: 'nvidia', discrete: true, driverReady: true, driverVersion: '550.54.14', cudaCapable: true }
  const torchTemplate = {
    id: 'custom-ml-1', name: 'ML', description: 'ml', names: null, descriptions: null, pythonVersion: '3.11', isCustom: true,
    packages: [{ name: 'pytorch', version: null, channel: null }], packageCount: 1, totalSizeMb: 0,
  }
  it.each([
    ['a CUDA-capable adapter offers the CPU/CUDA choice', [rtx], 'NVIDIA Corporation AD104 [GeForce RTX 4070] (Discrete · Driver 550.54.14)', 1],
    ['an NVIDIA card without its driver offers none', [{ ...rtx, driverReady: false, driverVersion: null, cudaCapable: false }], 'NVIDIA Corporation AD104 [GeForce RTX 4070] (Discrete · No usable NVIDIA driver)', 0],
    ['no adapter offers none', [], 'No GPU found', 0],
  ])('%s', async (_case, gpus, listed, choices) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      scan_gpus_cmd: [{ value: { supported: true, gpus } }],
      list_conda_templates_cmd: [{ value: { templates: [torchTemplate], language: 'en-US' } }],
    })
    await page.locator('.gpu-list [role=listitem]').first().waitFor()
    expect(await page.locator('.gpu-list [role=listitem]').allTextContents()).toEqual([listed])
    await page.getByRole('button', { name: 'Add environment' }).first().click()
    await page.locator('.add-conda-modal input.form-control').first().fill('geo2')
    const triggers = page.locator('.add-conda-modal .form-select__trigger')
    await triggers.nth(1).click()
    await page.locator('.add-conda-modal .form-select__option', { hasText: 'ML' }).click()
    await settle(page)
    expect(await triggers.count()).toBe(2 + choices)
    await page.close()
  })
})

describe('a create job', () => {
  it('runs its progress, ends in a selected placeholder and then shows the revalidated record', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      create_conda_environment_cmd: [{ value: { task_id: 'create-conda-env-geo2' } }],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo'), env('geo2', { diskUsageBytes: 3 * 1024 ** 3 })], { hold: 'after-create' })],
    })
    await card(page, 'geo').waitFor()
    await startCreate(page)
    const creating = page.locator('.conda-env-item--creating')
    await creating.waitFor()
    expect(await callsOf(page, 'create_conda_environment_cmd')).toEqual([{
      payload: { volumeName: MAIN, envName: 'geo2', pythonVersion: '3.11', channels: ['conda-forge'], initialPackages: null, pytorchVariant: null },
    }])
    const bar = creating.getByRole('progressbar')
    expect(await bar.getAttribute('aria-valuenow')).toBe('2')

    await emitEvent(page, 'cli-task-progress', { taskId: 'create-conda-env-other', progress: 0.9, message: 'verifyingEnv' })
    await emitEvent(page, 'cli-task-progress', { taskId: 'create-conda-env-geo2', progress: 0.5, message: 'waitLock' })
    await emitEvent(page, 'cli-task-progress', { taskId: 'create-conda-env-geo2', progress: 0.3, message: 'Collecting numpy' })
    await page.waitForFunction(() => document.querySelector('.conda-env-item--creating [role=progressbar]')?.getAttribute('aria-valuenow') === '50')
    expect(await bar.getAttribute('aria-label')).toBe('Working…')

    const pythonPath = `${ROOT}/envs/geo2/bin/python`
    await emitEvent(page, 'conda-create-finished', { taskId: 'create-conda-env-geo2', status: 'finished', result: { envName: 'geo2', prefix: `${ROOT}/envs/geo2`, pythonPath }, message: null })
    await card(page, 'geo2').waitFor()
    expect(await creating.count()).toBe(0)
    expect(await card(page, 'geo2').getAttribute('class')).toContain('conda-env-item--active')
    expect(await card(page, 'geo2').locator('.conda-env-disk-usage').textContent()).toBe('—')
    expect(await card(page, 'geo2').locator('.conda-env-meta__version').textContent()).toContain('3.11')

    await releaseHeld(page, 'after-create')
    await page.waitForFunction(() => [...document.querySelectorAll('.conda-env-disk-usage')].some((badge) => badge.textContent === '3.0 GB'))
    expect(await callsOf(page, 'scan_conda_environments_cmd')).toEqual([])
    await page.close()
  })

  it.each([
    ['a refused cancel clears the card at once', [], 0],
    ['an accepted cancel waits for the cancelled end', [{ value: null }], 1],
  ])('%s', async (_case, stopAnswers, cardsAfterCancel) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      create_conda_environment_cmd: [{ value: { task_id: 'create-conda-env-geo2' } }],
      ...(stopAnswers.length > 0 ? { stop_cli_task: stopAnswers } : {}),
    })
    await card(page, 'geo').waitFor()
    await startCreate(page)
    await page.locator('.conda-env-item--creating').waitFor()
    await page.getByRole('button', { name: 'Cancel creation' }).click()
    await settle(page)
    expect(await page.locator('.conda-env-item--creating').count()).toBe(cardsAfterCancel)
    expect(await callsOf(page, 'stop_cli_task')).toEqual([{ taskId: 'create-conda-env-geo2' }])
    if (cardsAfterCancel === 1) {
      expect(await page.getByRole('button', { name: 'Cancel creation' }).isDisabled()).toBe(true)
      await emitEvent(page, 'conda-create-finished', { taskId: 'create-conda-env-geo2', status: 'cancelled', result: null, message: '用户取消' })
      await page.locator('.conda-env-item--creating').waitFor({ state: 'detached' })
    }
    expect(await cardNames(page)).toEqual(['geo'])
    await page.close()
  })

  it('leaves no lasting scanning state when it ends during a full scan of another volume', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')]), { match: { volumeName: 'Scratch' }, value: { hit: false, volumeMounted: true, result: null } }],
      create_conda_environment_cmd: [{ value: { task_id: 'create-conda-env-geo2' } }],
      scan_conda_environments_cmd: [{ match: { volumeName: 'Scratch' }, value: scanOf('Scratch', []), hold: 'scratch-scan' }],
      revalidate_conda_env_cache_cmd: [revalidated('Scratch', [env('fresh')])],
    })
    await card(page, 'geo').waitFor()
    await startCreate(page)
    await page.locator('.conda-env-item--creating').waitFor()
    await page.getByRole('button', { name: 'Scratch' }).click()
    await page.waitForFunction(() => document.querySelectorAll('.conda-env-row').length === 1)
    await emitEvent(page, 'conda-create-finished', { taskId: 'create-conda-env-geo2', status: 'failed', result: null, message: 'solve failed' })
    await card(page, 'fresh').waitFor()
    await releaseHeld(page, 'scratch-scan')
    await settle(page)
    expect([await page.getByText('Scanning Conda environments…').count(), await cardNames(page)]).toEqual([0, ['fresh']])
    await page.close()
  })
})

describe('a create or import that ends without its environment', () => {
  it.each([
    ['fails', 'failed', 'micromamba create 失败: solve failed', 'Creating “geo2” failed.', 'micromamba create 失败: solve failed'],
    ['times out', 'timeout', '创建超时', 'Creating “geo2” timed out.', '创建超时'],
    ['is cancelled', 'cancelled', '用户取消', 'Creating “geo2” was cancelled.', null],
  ])('a create that %s says so where its card was until dismissed', async (_case, status, message, headline, detail) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      create_conda_environment_cmd: [{ value: { task_id: 'create-conda-env-geo2' } }],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')])],
    })
    await card(page, 'geo').waitFor()
    await startCreate(page)
    await page.locator('.conda-env-item--creating').waitFor()
    await emitEvent(page, 'conda-create-finished', { taskId: 'create-conda-env-geo2', status, result: null, message })
    const ended = page.getByRole('alert').filter({ hasText: headline })
    await ended.waitFor()
    expect(await page.locator('.conda-env-item--creating').count()).toBe(0)
    expect(await ended.locator('.conda-env-name__text').textContent()).toBe('geo2')
    expect(await ended.locator('.conda-env-ended__detail').allTextContents()).toEqual(detail ? [detail] : [])
    // The list is read again, and the card stays through it.
    await page.waitForFunction(() => (window as unknown as { __mockShellCalls: { cmd: string }[] }).__mockShellCalls.some((call) => call.cmd === 'revalidate_conda_env_cache_cmd'))
    await settle(page)
    expect(await ended.count()).toBe(1)
    expect(await cardNames(page)).toEqual(['geo'])

    await ended.getByRole('button', { name: 'Dismiss' }).click()
    await ended.waitFor({ state: 'detached' })
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Add environment')
    await page.close()
  })

  it('an import that fails says so where its overlay was, with the event\'s text, until dismissed', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      parse_conda_environment_yml_cmd: [{ value: { envName: 'lab', pythonVersion: '3.12', nameValidForSandbox: true } }],
      import_conda_environment_cmd: [{ value: { task_id: 'import-conda-env-lab' } }],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')])],
    })
    await card(page, 'geo').waitFor()
    await page.locator('.conda-env-import-input').setInputFiles({ name: 'lab.environment.yml', mimeType: 'text/yaml', buffer: Buffer.from('name: lab') })
    const overlay = page.locator('.conda-env-import-overlay')
    await overlay.getByRole('button', { name: 'Cancel creation' }).waitFor()
    await emitEvent(page, 'conda-create-finished', { taskId: 'import-conda-env-lab', status: 'failed', result: null, message: 'nothing provides gdal 99' })
    await overlay.getByText('Importing “lab” failed.').waitFor()
    expect(await overlay.getAttribute('aria-busy')).toBe('false')
    expect(await overlay.locator('.conda-env-overlay__detail').textContent()).toContain('nothing provides gdal 99')
    expect(await page.locator('.conda-env-overlay__spinner').count()).toBe(0)
    const dismiss = overlay.getByRole('button', { name: 'Dismiss' })
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Dismiss')
    await settle(page)
    expect(await dismiss.count()).toBe(1)
    await page.keyboard.press('Escape')
    await overlay.waitFor({ state: 'detached' })
    expect(await cardNames(page)).toEqual(['geo'])
    expect(await page.getByRole('button', { name: 'Import' }).isEnabled()).toBe(true)
    await page.close()
  })
})

describe('the progress of a create', () => {
  /** Whether the card's centre is on screen and the card is what is drawn there. */
  const inSight = (page: Page) => page.evaluate(() => {
    const shown = document.querySelector('.conda-env-item--creating')
    if (!shown) return false
    const box = shown.getBoundingClientRect()
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
    return !!hit && shown.contains(hit)
  })
  /** Scrolls every scrolled box of the page back to its top, as a user reading the first rows would. */
  const scrollToTop = (page: Page) => page.evaluate(() => {
    for (const box of [document.scrollingElement, ...document.querySelectorAll('*')]) if (box && box.scrollTop > 0) box.scrollTop = 0
  })

  it('brings the creating card into view when it appears and keeps it there as the progress rises', async () => {
    const many = Array.from({ length: 60 }, (_, index) => env(`env${index}`))
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, many)],
      create_conda_environment_cmd: [{ value: { task_id: 'create-conda-env-geo2' }, hold: 'create-answer' }],
    })
    await card(page, 'env59').waitFor()
    await startCreate(page)
    await page.waitForFunction(() => document.querySelector('.add-conda-modal .env-dialog__btn--primary')?.textContent?.trim() === 'Starting…')
    await scrollToTop(page)
    expect(await card(page, 'env0').isVisible()).toBe(true)
    await releaseHeld(page, 'create-answer')
    await page.locator('.conda-env-item--creating').waitFor()
    await page.waitForFunction(() => !document.querySelector('.add-conda-modal'))
    await settle(page)
    expect(await inSight(page)).toBe(true)

    await scrollToTop(page)
    expect(await inSight(page)).toBe(false)
    await emitEvent(page, 'cli-task-progress', { taskId: 'create-conda-env-geo2', progress: 0.4, message: 'waitLock' })
    await page.waitForFunction(() => document.querySelector('.conda-env-item--creating [role=progressbar]')?.getAttribute('aria-valuenow') === '40')
    await settle(page)
    expect(await inSight(page)).toBe(true)
    await page.close()
  })
})

describe('a finishing event that arrives before the start answer', () => {
  it('still ends a create', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      create_conda_environment_cmd: [{ value: { task_id: 'create-conda-env-geo2' }, hold: 'create-answer' }],
    })
    await card(page, 'geo').waitFor()
    await startCreate(page)
    await page.waitForFunction(() => document.querySelector('.add-conda-modal .env-dialog__btn--primary')?.textContent?.trim() === 'Starting…')
    await emitEvent(page, 'cli-task-progress', { taskId: 'create-conda-env-geo2', progress: 0.97, message: 'verifyingEnv' })
    await emitEvent(page, 'conda-create-finished', {
      taskId: 'create-conda-env-geo2', status: 'finished', result: { envName: 'geo2', prefix: `${ROOT}/envs/geo2`, pythonPath: `${ROOT}/envs/geo2/bin/python` }, message: null,
    })
    await settle(page)
    await releaseHeld(page, 'create-answer')
    await card(page, 'geo2').waitFor()
    await settle(page)
    expect(await page.locator('.conda-env-item--creating').count()).toBe(0)
    expect(await page.getByRole('button', { name: 'Add environment' }).isEnabled()).toBe(true)
    await page.close()
  })

  it('still ends a package edit, patching the list', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')], { once: true }), revalidated(MAIN, [env('geo')], { hold: 'never' })],
      add_conda_packages_cmd: [{ value: { task_id: 'edit-conda-pkgs-geo' }, hold: 'edit-answer' }],
    })
    await openAddPackages(page)
    await page.getByRole('button', { name: 'Remove package rasterio' }).click()
    await page.getByRole('button', { name: 'Confirm' }).click()
    await settle(page)
    await emitEvent(page, 'conda-install-finished', {
      taskId: 'edit-conda-pkgs-geo', status: 'finished', result: { envName: 'geo', prefix: `${ROOT}/envs/geo`, packages: [], removed: ['rasterio'] }, message: null,
    })
    await settle(page)
    await releaseHeld(page, 'edit-answer')
    await page.locator('.add-packages-modal').waitFor({ state: 'detached' })
    await settle(page)
    expect(await page.locator('.conda-env-item--installing').count()).toBe(0)
    expect(await page.locator('.right-pane').getByText('rasterio').count()).toBe(0)
    await page.close()
  })
})

describe('a package edit', () => {
  it('sends the set read fresh when the dialog opened, not the cached one', async () => {
    // numpy arrived after the cached scan (a failed edit's earlier step): sending without it would remove it.
    const now = env('geo', { packages: [pkg('gdal'), pkg('rasterio'), pkg('numpy', '2.0.1')] })
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [now], { hold: 'fresh' })],
      add_conda_packages_cmd: [{ value: { task_id: 'edit-conda-pkgs-geo' } }],
    })
    await openAddPackages(page)
    expect(await page.getByText('Reading the environment’s current packages…').count()).toBe(1)
    expect(await page.getByRole('button', { name: 'Confirm' }).isDisabled()).toBe(true)
    await releaseHeld(page, 'fresh')
    await page.getByRole('button', { name: 'Remove package numpy' }).waitFor()
    await page.getByRole('button', { name: 'Remove package rasterio' }).click()
    await page.getByRole('button', { name: 'Confirm' }).click()
    await page.locator('.add-packages-modal').waitFor({ state: 'detached' })
    expect(await callsOf(page, 'add_conda_packages_cmd')).toEqual([{
      payload: { volumeName: MAIN, envName: 'geo', packages: ['gdal', 'numpy'], channels: ['conda-forge'], pytorchVariant: null },
    }])
    await page.close()
  })

  it('lists catalogue matches at once, then the core\'s answer, and picks with Enter', async () => {
    const found = (name: string, confirmed: boolean) => ({ name, categoryId: 'vectorGis', category: 'Vector & GIS basics', sizeMb: 5, sizeBytes: 5242880, description: '', license: 'MIT', source: 'conda', recommended: true, confirmed })
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')])],
      search_geo_packages_cmd: [{ value: { query: 'geo', packages: [found('geopandas', true), found('geofake', false)], online: false, onlineError: 'timeout', fromCache: false }, hold: 'search' }],
      add_conda_packages_cmd: [{ value: { task_id: 'edit-conda-pkgs-geo' } }],
    })
    await openAddPackages(page)
    const search = page.locator('#add-packages-search')
    const options = page.locator('.package-search__option .package-search__option-name')
    await search.fill('ge')
    expect(await page.locator('.package-search__menu').count()).toBe(0)
    await search.fill('geo')
    expect(await options.allTextContents()).toEqual(['geopandas', 'geoviews', 'geoplot', 'rio-cogeo', 'samgeo'])
    await page.waitForFunction(() => (window as unknown as { __mockShellCalls: { cmd: string }[] }).__mockShellCalls.some((call) => call.cmd === 'search_geo_packages_cmd'))
    expect(await callsOf(page, 'search_geo_packages_cmd')).toEqual([{ payload: { query: 'geo', language: 'en-US', volumeName: MAIN } }])
    await releaseHeld(page, 'search')
    await page.waitForFunction(() => document.querySelectorAll('.package-search__option').length === 1)
    expect(await page.getByText('Could not reach conda-forge; showing curated packages only').count()).toBeGreaterThan(0)
    await search.press('Enter')
    await page.getByRole('button', { name: 'Remove package geopandas' }).waitFor()
    await search.fill('geo pandas')
    await page.locator('.package-search__status', { hasText: 'Invalid search (letters, digits, and ._- only)' }).waitFor()
    await page.getByRole('button', { name: 'Confirm' }).click()
    await page.locator('.add-packages-modal').waitFor({ state: 'detached' })
    expect((await callsOf(page, 'add_conda_packages_cmd'))[0]).toMatchObject({ payload: { packages: ['gdal', 'rasterio', 'geopandas'] } })
    await page.close()
  })

  it.each([
    ['a time-out', 'timeout', '编辑超时', 'The edit timed out. This can happen on a slow network or with large packages. Please try again.'],
    ['a conflict', 'failed', 'UnsatisfiableError: nothing fits', 'These packages can’t be installed together in this environment. Remove some packages, or try another Python version.'],
    ['an unreachable index', 'failed', 'HTTP 503 from the index', 'Couldn’t reach the package source. Check your network, proxy, or mirror, then try again.'],
    ['a cancel', 'cancelled', '用户取消', null],
  ])('ending in %s shows its dialog when one is due and reads the environment again', async (_case, status, message, dialogText) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')])],
      add_conda_packages_cmd: [{ value: { task_id: 'edit-conda-pkgs-geo' } }],
    })
    await openAddPackages(page)
    await page.getByRole('button', { name: 'Remove package rasterio' }).click()
    await page.getByRole('button', { name: 'Confirm' }).click()
    await card(page, 'geo').locator('.conda-env-progress').waitFor()
    const readsBefore = (await callsOf(page, 'revalidate_conda_env_cache_cmd')).length
    await emitEvent(page, 'conda-install-finished', { taskId: 'edit-conda-pkgs-geo', status, result: null, message })
    await card(page, 'geo').locator('.conda-env-progress').waitFor({ state: 'detached' })
    await settle(page)
    if (dialogText) expect(await page.getByRole('dialog').filter({ hasText: 'Couldn’t edit packages' }).textContent()).toContain(dialogText)
    else expect(await page.getByText('Couldn’t edit packages').count()).toBe(0)
    expect((await callsOf(page, 'revalidate_conda_env_cache_cmd')).length).toBe(readsBefore + 1)
    await page.close()
  })
})

describe('importing a manifest', () => {
  const manifest = (text: string) => ({ name: 'geo.environment.yml', mimeType: 'text/yaml', buffer: Buffer.from(text) })
  it.each([
    ['a name that exists shows the duplicate alert', 'name: geo', { error: refusal("该卷沙箱中已存在名为 'geo' 的环境，请更换名称") }, 'An environment with the same name already exists. Please choose another file.'],
    ['a refused manifest shows the failed alert', 'name: geo', { error: refusal('environment.yml 中 dependencies 为空') }, 'Import failed. Please check the file contents.'],
    ['a blank file shows the failed alert', '  \n', { value: { task_id: 'import-conda-env-geo' } }, 'Import failed. Please check the file contents.'],
  ])('%s, which a click hides', async (_case, text, importAnswer, alert) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      parse_conda_environment_yml_cmd: [{ value: { envName: 'geo', pythonVersion: '3.12', nameValidForSandbox: true } }],
      import_conda_environment_cmd: [importAnswer],
    })
    await card(page, 'geo').waitFor()
    await page.locator('.conda-env-import-input').setInputFiles(manifest(text))
    const shown = page.locator('.conda-env-import-error')
    await shown.waitFor()
    expect(await shown.textContent()).toContain(alert)
    expect(await page.locator('.conda-env-item--creating, .conda-env-import-overlay').count()).toBe(0)
    await shown.click()
    await shown.waitFor({ state: 'detached' })
    await page.close()
  })
})

describe('an accepted import', () => {
  it('covers the page with its progress until it ends in the imported environment', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      parse_conda_environment_yml_cmd: [{ value: { envName: 'lab', pythonVersion: '3.12', nameValidForSandbox: true } }],
      import_conda_environment_cmd: [{ value: { task_id: 'import-conda-env-lab' } }],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo'), env('lab')], { hold: 'never' })],
    })
    await card(page, 'geo').waitFor()
    await page.locator('.conda-env-import-input').setInputFiles({ name: 'lab.environment.yml', mimeType: 'text/yaml', buffer: Buffer.from('name: lab') })
    const overlay = page.locator('.conda-env-import-overlay')
    await overlay.waitFor()
    expect(await callsOf(page, 'import_conda_environment_cmd')).toEqual([{ payload: { volumeName: MAIN, filePath: null, yamlText: 'name: lab', envNameOverride: 'lab' } }])
    await emitEvent(page, 'cli-task-progress', { taskId: 'import-conda-env-lab', progress: 0.1, message: 'solvingFromSpec' })
    await overlay.getByText('Solving and downloading from the spec…').waitFor()
    expect(await overlay.getByRole('button', { name: 'Cancel creation' }).isEnabled()).toBe(true)
    expect(await page.getByRole('button', { name: 'Import' }).isDisabled()).toBe(true)
    await emitEvent(page, 'conda-create-finished', { taskId: 'import-conda-env-lab', status: 'finished', result: { envName: 'lab', prefix: `${ROOT}/envs/lab`, pythonPath: `${ROOT}/envs/lab/bin/python` }, message: null })
    await overlay.waitFor({ state: 'detached' })
    expect(await cardNames(page)).toEqual(['geo', 'lab'])
    expect(await card(page, 'lab').locator('.conda-env-meta__version').textContent()).toContain('3.12')
    await page.close()
  })
})

describe('refused commands', () => {
  it.each([
    ['an activation', 'activate_conda_environment_cmd', async (page: Page) => card(page, 'climate').getByRole('button', { name: 'Activate' }).click(), 'Failed to activate. Please try again.'],
    ['an export', 'export_conda_environment_cmd', async (page: Page) => {
      await card(page, 'climate').getByRole('button', { name: 'Environment actions' }).click()
      await page.getByRole('menuitem', { name: 'Export' }).click()
    }, 'Failed to export. Please try again.'],
    ['a deletion', 'delete_conda_environment_cmd', async (page: Page) => {
      await card(page, 'climate').getByRole('button', { name: 'Environment actions' }).click()
      await page.getByRole('menuitem', { name: 'Delete' }).click()
      await page.getByRole('button', { name: 'Delete' }).click()
    }, 'Failed to delete. Please try again.'],
  ])('%s shows its failure line and changes nothing', async (_case, command, act, line) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo'), env('climate')])],
      [command]: [{ error: refusal('拒绝') }],
    })
    await card(page, 'climate').waitFor()
    await act(page)
    await page.locator('.conda-env-delete-error').waitFor()
    expect(await page.locator('.conda-env-delete-error').textContent()).toContain(line)
    expect(await cardNames(page)).toEqual(['geo', 'climate'])
    expect(await card(page, 'geo').locator('.conda-env-active-dot').getAttribute('aria-pressed')).toBe('true')
    expect(await page.locator('.conda-env-overlay, .conda-env-creating-badge').count()).toBe(0)
    await page.close()
  })

  it('a deletion that ends failed keeps its row; one that ends finished removes only its key', async () => {
    const twin = env('climate', { pythonPath: '/Volumes/Other/Tessellar/envs/climate/bin/python' })
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo'), env('climate'), twin])],
      delete_conda_environment_cmd: [{ value: { task_id: 'delete-conda-env-climate' } }],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo'), twin], { hold: 'never' })],
    })
    const deleteFirstClimate = async () => {
      await card(page, 'climate').first().getByRole('button', { name: 'Environment actions' }).click()
      await page.getByRole('menuitem', { name: 'Delete' }).click()
      await page.getByRole('button', { name: 'Delete' }).click()
      await page.locator('.conda-env-item--deleting').waitFor()
    }
    await card(page, 'climate').first().waitFor()
    await deleteFirstClimate()
    await emitEvent(page, 'conda-delete-finished', { taskId: 'delete-conda-env-climate', status: 'failed', result: null, message: '越界操作' })
    await page.locator('.conda-env-delete-error').waitFor()
    expect(await cardNames(page)).toEqual(['geo', 'climate', 'climate'])

    await deleteFirstClimate()
    await emitEvent(page, 'conda-delete-finished', { taskId: 'delete-conda-env-climate', status: 'finished', result: { envName: 'climate', prefix: '' }, message: null })
    await page.waitForFunction(() => document.querySelectorAll('.conda-env-row').length === 2)
    expect(await page.locator('.conda-env-row .conda-env-meta__path').allTextContents()).toEqual([`${ROOT}/envs/geo/bin/python`, twin.pythonPath])
    expect(await page.locator('.conda-env-delete-error').count()).toBe(0)
    await page.close()
  })

  it.each([
    ['a create', async (page: Page) => startCreate(page), 'create_conda_environment_cmd', 'Failed to start creation'],
    ['a package edit', async (page: Page) => {
      await openAddPackages(page)
      await page.getByRole('button', { name: 'Remove package rasterio' }).click()
      await page.getByRole('button', { name: 'Confirm' }).click()
    }, 'add_conda_packages_cmd', 'Install failed. Please try again.'],
  ])('%s keeps its dialog open with its failure text', async (_case, act, command, failure) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')])],
      [command]: [{ error: refusal('包列表无变更：没有需要安装或卸载的包') }],
    })
    await card(page, 'geo').waitFor()
    await act(page)
    await page.getByText(failure).waitFor()
    expect(await page.getByRole('button', { name: 'Confirm' }).isEnabled()).toBe(true)
    expect(await page.locator('.conda-env-item--creating, .conda-env-progress').count()).toBe(0)
    await page.close()
  })
})

describe('texts', () => {
  const RAW_KEY = /\b(?:env|addConda|addPackages|addPackagesError|cliProgress|conda_templates)\.[A-Za-z_]+/
  it.each(['en-US', 'es-ES', 'fr-FR', 'zh-HK', 'zh-CN'])('%s shows no raw key and no empty label', async (language) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo'), env('base', { isBase: true, locationKind: '本机', pythonPath: '/opt/conda/bin/python' })])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo', { packages: [pkg('pytorch')] })])],
    }, language)
    await card(page, 'geo').waitFor()
    const unnamed = () => page.evaluate(() => [...document.querySelectorAll('button, [role=progressbar]')]
      .filter((element) => (element as HTMLElement).offsetParent !== null)
      .filter((element) => !(element.getAttribute('aria-label') || element.textContent)?.trim()).length)
    const shown = () => page.evaluate(() => document.body.innerText)
    const check = async () => {
      expect(await shown()).not.toMatch(RAW_KEY)
      expect(await unnamed()).toBe(0)
    }
    await check()
    await page.locator('.conda-env-actions .add-conda-button').first().click()
    await page.locator('.add-conda-modal').waitFor()
    await page.locator('.add-conda-modal .form-select__trigger').last().click()
    await check()
    // Escape closes the list and gives the focus back to its trigger.
    await page.keyboard.press('Escape')
    await page.locator('.add-conda-modal .form-select__menu').waitFor({ state: 'detached' })
    expect(await page.evaluate(() => document.activeElement?.classList.contains('form-select__trigger'))).toBe(true)
    await page.locator('.add-conda-modal .env-dialog__btn').first().click()
    await card(page, 'geo').click()
    await page.locator('.right-pane-env-actions button').first().click()
    await page.locator('.add-packages-modal .selected-package-chip').waitFor()
    await page.locator('.add-packages-modal input#add-packages-search').fill('gda')
    await check()
    await page.close()
  })
})

describe('activating and selecting', () => {
  const activated = (terminalOpened: boolean) => ({
    success: true, envName: 'climate', prefix: `${ROOT}/envs/climate`, pythonPath: `${ROOT}/envs/climate/bin/python`,
    terminalOpened, terminalError: terminalOpened ? null : 'osascript failed',
  })
  it.each([
    ['an opened Terminal', true, 0],
    ['a Terminal that failed to open', false, 1],
  ])('moves the marker with %s, holding the focus on its overlay meanwhile', async (_case, terminalOpened, failureLines) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo'), env('climate')])],
      activate_conda_environment_cmd: [{ value: activated(terminalOpened), hold: 'activation' }],
    })
    const dot = card(page, 'climate').getByRole('button', { name: 'Activate' })
    await dot.focus()
    await dot.press('Enter')
    const overlay = page.locator('.conda-env-activate-overlay')
    await overlay.waitFor()
    await page.keyboard.press('Tab')
    expect(await page.evaluate(() => document.activeElement?.classList.contains('conda-env-overlay'))).toBe(true)
    await releaseHeld(page, 'activation')
    await overlay.waitFor({ state: 'detached' })
    expect(await card(page, 'climate').locator('.conda-env-active-dot').getAttribute('aria-pressed')).toBe('true')
    expect(await card(page, 'geo').locator('.conda-env-active-dot').getAttribute('aria-pressed')).toBe('false')
    expect(await page.locator('.conda-env-delete-error').count()).toBe(failureLines)
    expect(await page.evaluate(() => document.activeElement?.classList.contains('conda-env-active-dot'))).toBe(true)
    await page.close()
  })

  it.each([
    ['no terminal emulator', 'en-US', { terminalFailure: 'noTerminal', terminalError: '无法启动终端: 未找到终端模拟器（$TERMINAL、xterm）' },
      '“climate” is active, but the terminal could not be opened: no terminal emulator was found. Install one or set $TERMINAL.'],
    ['no terminal emulator', 'zh-CN', { terminalFailure: 'noTerminal', terminalError: '无法启动终端: 未找到终端模拟器（$TERMINAL、xterm）' },
      '“climate”已激活，但未能打开终端：未找到终端模拟器。请安装一个终端，或设置 $TERMINAL。'],
    ['a launcher that failed', 'fr-FR', { terminalFailure: 'failed', terminalError: '终端执行失败: cannot open display' },
      '« climate » est actif, mais le terminal n’a pas pu s’ouvrir : le terminal a signalé une erreur.'],
    ['a reason without its word', 'en-US', { terminalError: 'osascript failed' },
      '“climate” is active, but the terminal could not be opened: osascript failed'],
  ])('an activation whose terminal did not open says the environment is active, and why (%s, %s)', async (_case, language, failure, line) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo'), env('climate')])],
      activate_conda_environment_cmd: [{ value: { ...activated(false), ...failure } }],
    }, language)
    await card(page, 'climate').locator('.conda-env-active-dot').click()
    await page.locator('.conda-env-delete-error').waitFor()
    expect(await page.locator('.conda-env-delete-error').textContent()).toContain(line)
    expect(await card(page, 'climate').locator('.conda-env-active-dot').getAttribute('aria-pressed')).toBe('true')
    await page.close()
  })

  it('selects a card from the keyboard, and tells the pane when the selected row is gone', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo'), env('climate')])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')])],
    })
    await card(page, 'geo').focus()
    await page.keyboard.press('Enter')
    await page.locator('.right-pane-env-name', { hasText: 'geo' }).waitFor()
    await card(page, 'climate').focus()
    await page.keyboard.press(' ')
    await page.locator('.right-pane-env-name', { hasText: 'climate' }).waitFor()
    expect(await card(page, 'climate').getAttribute('aria-current')).toBe('true')

    await page.getByRole('button', { name: 'Refresh environments' }).click()
    await page.getByText('Select an environment to view details').waitFor()
    expect(await page.locator('.conda-env-item--active').count()).toBe(0)
    await page.close()
  })

  it('opens each dialog with the focus in its first field', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')])],
    })
    await page.getByRole('button', { name: 'Add environment' }).click()
    await page.locator('.add-conda-modal').waitFor()
    expect(await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe('e.g. geo_data')
    await page.getByRole('button', { name: 'Close' }).click()
    await openAddPackages(page)
    await page.locator('.selected-package-chip').first().waitFor()
    await page.waitForFunction(() => document.activeElement?.id === 'add-packages-search')
    await page.close()
  })
})
