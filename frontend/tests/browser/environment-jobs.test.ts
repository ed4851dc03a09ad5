import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { ENV_ROOT, env, pkg, scanOf } from './support/environment-records'
import { MAIN, cached, revalidated, refusal, openEnvironmentsPage, settle, cardNames, card, startCreate, openAddPackages, confirmRemoval } from './support/environments-page'
import { startHarness, type Harness } from './support/harness'
import { callsOf, emitEvent, releaseHeld, type MockAnswer } from './support/mock-shell'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const ROOT = ENV_ROOT
const openPage = (answers: Record<string, MockAnswer[]>, language?: string): Promise<Page> => openEnvironmentsPage(harness, answers, language)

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
    await overlay.getByRole('button', { name: 'Cancel import' }).waitFor()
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
    await confirmRemoval(page)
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
    await confirmRemoval(page)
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
    await confirmRemoval(page)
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
    // It names what it imports.
    expect(await overlay.locator('.conda-env-overlay__name').textContent()).toContain('Importing “lab”')
    expect(await overlay.getAttribute('aria-label')).toBe('Importing “lab” · Solving and downloading from the spec…')
    expect(await overlay.getByRole('button', { name: 'Cancel import' }).isEnabled()).toBe(true)
    expect(await page.getByRole('button', { name: 'Import', exact: true }).isDisabled()).toBe(true)
    await emitEvent(page, 'conda-create-finished', { taskId: 'import-conda-env-lab', status: 'finished', result: { envName: 'lab', prefix: `${ROOT}/envs/lab`, pythonPath: `${ROOT}/envs/lab/bin/python` }, message: null })
    await overlay.waitFor({ state: 'detached' })
    expect(await cardNames(page)).toEqual(['geo', 'lab'])
    expect(await card(page, 'lab').locator('.conda-env-meta__version').textContent()).toContain('3.12')
    await page.close()
  })
})
