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
    packages: [{ name: 'pytorch' }], packageCount: 1, totalSizeMb: 0,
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

describe('the create dialog\'s lists', () => {
  it('a list closed by a choice with the mouse leaves its trigger as plain as the others; by the keyboard it keeps the focus ring', async () => {
    const page = await openPage({ load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])] })
    await page.getByRole('button', { name: 'Add environment' }).first().click()
    const triggers = page.locator('.add-conda-modal .form-select__trigger')
    const border = (index: number) => triggers.nth(index).evaluate((trigger) => getComputedStyle(trigger).borderColor)
    const plain = await border(1)
    await triggers.nth(0).click()
    expect(await border(0)).not.toBe(plain)
    await page.locator('.add-conda-modal .form-select__option', { hasText: '3.12' }).click()
    await page.mouse.move(5, 790)
    await expect.poll(() => page.locator('.add-conda-modal .form-select__menu').count()).toBe(0)
    expect(await border(0)).toBe(plain)

    await page.keyboard.press('Enter')
    await page.locator('.add-conda-modal .form-select__menu').waitFor()
    await page.keyboard.press('ArrowUp')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.locator('.add-conda-modal .form-select__menu').count()).toBe(0)
    expect(await border(0)).not.toBe(plain)
    await page.close()
  })
})

describe('an export', () => {
  it('says where the file went and shows it in the file manager on request; a refused reveal says why', async () => {
    const path = '/home/u/Downloads/climate.yml'
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo'), env('climate')])],
      export_conda_environment_cmd: [{ value: { envName: 'climate', outputPath: path } }],
      'plugin:opener|reveal_item_in_dir': [{ value: null, once: true }, { error: 'no file manager answered' }],
    })
    await card(page, 'climate').getByRole('button', { name: 'Environment actions' }).click()
    await page.getByRole('menuitem', { name: 'Export' }).click()
    const notice = page.locator('.exported-file')
    await notice.getByText(`Saved to ${path}`).waitFor()
    const reveal = notice.getByRole('button', { name: 'Show in folder' })
    await reveal.click()
    await expect.poll(() => callsOf(page, 'plugin:opener|reveal_item_in_dir')).toEqual([{ path }])
    await reveal.click()
    await notice.getByRole('alert').getByText('The file manager could not show it.').waitFor()
    await notice.getByText('Details').click()
    expect(await notice.locator('.failure-notice__text').innerText()).toBe('no file manager answered')
    // The next action replaces the notice.
    await card(page, 'climate').getByRole('button', { name: 'Environment actions' }).click()
    expect(await notice.count()).toBe(0)
    await page.close()
  })

  it.each(['Refresh environments', 'Add environment'])('leaves with the page\'s next action: %s', async (action) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo'), env('climate')])],
      export_conda_environment_cmd: [{ value: { envName: 'climate', outputPath: '/home/u/Downloads/climate.yml' } }],
    })
    await card(page, 'climate').getByRole('button', { name: 'Environment actions' }).click()
    await page.getByRole('menuitem', { name: 'Export' }).click()
    const notice = page.locator('.exported-file')
    await notice.waitFor()
    await page.getByRole('button', { name: action, exact: true }).click()
    await notice.waitFor({ state: 'detached' })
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

  it("a deletion's bar follows its own task's progress and names the stage in the page language", async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo'), env('climate')])],
      delete_conda_environment_cmd: [{ value: { task_id: 'delete-conda-env-climate' } }],
    })
    await card(page, 'climate').getByRole('button', { name: 'Environment actions' }).click()
    await page.getByRole('menuitem', { name: 'Delete' }).click()
    await page.getByRole('button', { name: 'Delete' }).click()
    const bar = card(page, 'climate').getByRole('progressbar')
    const shown = async () => [await bar.getAttribute('aria-valuenow'), await bar.getAttribute('title')]
    await expect.poll(shown).toEqual(['2', 'Deleting…'])

    const steps: [string, number, string, string[]][] = [
      ['delete-conda-env-geo', 0.9, 'verifyingEnv', ['2', 'Deleting…']],
      ['delete-conda-env-climate', 0.1, 'waitLock', ['10', 'Waiting for sandbox write lock…']],
      ['delete-conda-env-climate', 0.05, 'lockAcquired', ['10', 'Sandbox write lock acquired']],
    ]
    for (const [taskId, progress, message, expected] of steps) {
      await emitEvent(page, 'cli-task-progress', { taskId, progress, message })
      await expect.poll(shown).toEqual(expected)
    }
    await page.close()
  })

  it.each([
    ['a create', async (page: Page) => startCreate(page), 'create_conda_environment_cmd', 'Failed to start creation'],
    ['a package edit', async (page: Page) => {
      await openAddPackages(page)
      await page.getByRole('button', { name: 'Remove package rasterio' }).click()
      await confirmRemoval(page)
    }, 'add_conda_packages_cmd', 'Install failed. Please try again.'],
  ])('%s keeps its dialog open with its failure text', async (_case, act, command, failure) => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')])],
      [command]: [{ error: refusal('包列表无变更：没有需要安装或卸载的包') }],
    })
    await card(page, 'geo').waitFor()
    await act(page)
    // The view's own text, and the core's reason behind Details.
    const alert = page.locator('.env-dialog [role="alert"]')
    await alert.locator('.failure-notice__headline', { hasText: failure }).waitFor()
    await alert.getByText('Details').click()
    expect(await alert.locator('.failure-notice__text').innerText()).toBe('包列表无变更：没有需要安装或卸载的包')
    expect(await page.getByRole('button', { name: 'Confirm' }).isEnabled()).toBe(true)
    expect(await page.locator('.conda-env-item--creating, .conda-env-progress').count()).toBe(0)
    await page.close()
  })
})

describe('the private toolchain and the package edit', () => {
  const missing: MockAnswer = { value: { isEnvExists: false, alreadyInstalled: false, progress: 0, message: '尚未安装本地研究环境', dataDir: ROOT, gcloudPath: null, pythonPath: null } }

  it('creates through the toolchain bootstrap when the toolchain is missing, though the volume has a conda', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      check_welcome_environment: [missing],
      create_conda_and_env_cmd: [{ value: { task_id: 'create-conda-env-geo2' }, hold: 'bootstrap' }],
    })
    await card(page, 'geo').waitFor()
    await page.getByRole('button', { name: 'Add environment' }).first().click()
    await expect.poll(() => page.locator('.add-conda-toolchain').innerText())
      .toBe('The local toolchain is not installed yet. Confirm installs it first (this can take a few minutes), then creates the environment.')
    await page.locator('.add-conda-modal input.form-control').first().fill('geo2')
    await page.getByRole('button', { name: 'Confirm' }).click()
    await emitEvent(page, 'welcome-env-progress', { progress: 0.35, message: '正在安装 Micromamba…', isEnvExists: false })
    await page.getByRole('button', { name: 'Installing… 35%' }).waitFor()
    await releaseHeld(page, 'bootstrap')
    await page.locator('.add-conda-modal').waitFor({ state: 'detached' })
    expect(await callsOf(page, 'create_conda_environment_cmd')).toEqual([])
    expect(await callsOf(page, 'create_conda_and_env_cmd')).toMatchObject([{ payload: { isExe: false, volumeName: MAIN, envName: 'geo2' } }])
    await page.close()
  })

  const URL = 'http://127.0.0.1:9/micromamba.tar.bz2'
  const cancelled = { error: { success: false, code: 'IO_EXCEPTION', message: `网络连接或文件读写未能完成。详情: 下载 Micromamba 已取消 (${URL}): 用户取消` } }
  async function installing(answers: Record<string, MockAnswer[]>): Promise<Page> {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      check_welcome_environment: [missing],
      cancel_welcome_environment_download_cmd: [{ value: null }],
      ...answers,
    })
    await card(page, 'geo').waitFor()
    await page.getByRole('button', { name: 'Add environment' }).first().click()
    await page.locator('.add-conda-toolchain').waitFor()
    await page.locator('.add-conda-modal input.form-control').first().fill('geo2')
    await page.getByRole('button', { name: 'Confirm' }).click()
    await emitEvent(page, 'welcome-env-progress', { progress: 0.05, message: '正在下载 Micromamba…', isEnvExists: false })
    await page.getByRole('button', { name: 'Installing… 5%' }).waitFor()
    return page
  }

  it('shows the toolchain download with its bytes, that it stalled, and a Cancel that ends it, told as cancelled', async () => {
    const page = await installing({ create_conda_and_env_cmd: [{ ...cancelled, hold: 'bootstrap' }] })
    const dialog = page.locator('.add-conda-modal')
    await emitEvent(page, 'welcome-env-download', { receivedBytes: 2048, bytesPerSecond: 1024, stalledSeconds: 0 })
    await expect.poll(() => dialog.locator('.toolchain-download__line').innerText()).toBe('2.0 KB downloaded · 1.0 KB/s')
    await emitEvent(page, 'welcome-env-download', { receivedBytes: 2048, bytesPerSecond: 0, stalledSeconds: 3 })
    await expect.poll(() => dialog.locator('.toolchain-download__line').innerText()).toBe('Stalled: 2.0 KB downloaded, nothing new for 3 s')
    // The long label shortens the buttons; the row stays one row.
    const tops = await dialog.locator('.add-conda-btn').evaluateAll((buttons) => buttons.map((button) => button.getBoundingClientRect().top))
    expect(new Set(tops).size).toBe(1)

    await dialog.getByRole('button', { name: 'Cancel' }).click()
    await expect.poll(() => callsOf(page, 'cancel_welcome_environment_download_cmd')).toEqual([{}])
    await releaseHeld(page, 'bootstrap')
    const alert = dialog.getByRole('alert')
    await alert.locator('.failure-notice__headline', { hasText: 'Cancelled, as asked.' }).waitFor()
    expect(await alert.innerText()).not.toContain('Check your network')
    await alert.getByText('Details').click()
    expect(await alert.locator('.failure-notice__text').innerText()).toBe(cancelled.error.message)
    expect(await dialog.locator('.toolchain-download').count()).toBe(0)
    expect(await page.getByRole('button', { name: 'Confirm' }).isEnabled()).toBe(true)
    await page.close()
  })

  it.each([
    ['Close', (page: Page) => page.locator('.add-conda-modal').getByRole('button', { name: 'Close' }).click()],
    ['Escape', (page: Page) => page.keyboard.press('Escape')],
    ['a click on the mask', (page: Page) => page.mouse.click(5, 5)],
  ])('%s while the toolchain installs asks first, then stops the installation and closes', async (_way, leave) => {
    const page = await installing({ create_conda_and_env_cmd: [{ ...cancelled, hold: 'bootstrap' }] })
    const dialog = page.locator('.add-conda-modal')
    await leave(page)
    const question = page.getByRole('dialog', { name: 'Stop installing the toolchain?' })
    expect(await question.innerText()).toContain('Closing stops installing the local toolchain, and “geo2” is not created.')
    await question.getByRole('button', { name: 'Keep installing' }).click()
    await question.waitFor({ state: 'detached' })
    expect(await dialog.count()).toBe(1)
    expect(await callsOf(page, 'cancel_welcome_environment_download_cmd')).toEqual([])

    await leave(page)
    await page.getByRole('button', { name: 'Stop and close' }).click()
    await dialog.waitFor({ state: 'detached' })
    expect(await callsOf(page, 'cancel_welcome_environment_download_cmd')).toEqual([{}])
    await releaseHeld(page, 'bootstrap')
    await page.close()
  })

  it('lists a removed package as removed and uninstalls it only once the user confirms', async () => {
    const page = await openPage({
      load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])],
      revalidate_conda_env_cache_cmd: [revalidated(MAIN, [env('geo')])],
      add_conda_packages_cmd: [{ value: { task_id: 'edit-conda-pkgs-geo' } }],
    })
    await openAddPackages(page)
    await page.getByRole('button', { name: 'Remove package rasterio' }).click()
    const summary = () => page.locator('.add-packages-manifest-table tbody tr').evaluateAll((rows) => rows.map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent?.trim())))
    expect(await summary()).toEqual([['gdal', '3.9.1', '—'], ['rasterio', '1.4.0', 'Will be removed']])
    await page.getByRole('button', { name: 'Confirm' }).click()
    const question = page.getByRole('dialog', { name: 'Remove these packages?' })
    expect(await question.innerText()).toContain('These packages will be uninstalled from geo: rasterio.')
    // Escape answers the question only: the edit stays open, nothing is sent.
    await page.keyboard.press('Escape')
    await question.waitFor({ state: 'detached' })
    await settle(page)
    expect(await page.locator('.add-packages-modal').count()).toBe(1)
    expect(await callsOf(page, 'add_conda_packages_cmd')).toEqual([])
    await confirmRemoval(page)
    await page.locator('.add-packages-modal').waitFor({ state: 'detached' })
    expect(await callsOf(page, 'add_conda_packages_cmd')).toMatchObject([{ payload: { packages: ['gdal'] } }])
    await page.close()
  })
})

describe('the name of a new environment', () => {
  const refused = (chars: string) => `“${chars}” cannot be used: a name takes letters, digits and underscores only, so it works in every terminal and path.`
  it.each([
    ['refused characters pasted, each named once', 'geo-data-1!', false, 'geodata1', refused('- !')],
    ['refused characters typed one by one, each named', 'my-env 2024!', true, 'myenv2024', refused('- ␣ !')],
    ['a name past 10 characters', 'abcdefghijkl', false, 'abcdefghij', 'A name has at most 10 characters; the rest was cut.'],
  ])('says what typing lost: %s', async (_case, typed, keyByKey, kept, notice) => {
    const page = await openPage({ load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])] })
    await card(page, 'geo').waitFor()
    await page.getByRole('button', { name: 'Add environment' }).first().click()
    const input = page.locator('.add-conda-modal input.form-control').first()
    // A paste arrives as one input of the whole text.
    if (keyByKey) await input.pressSequentially(typed)
    else await input.fill(typed)
    expect(await input.inputValue()).toBe(kept)
    expect(await page.locator('.add-conda-modal .form-error').first().innerText()).toBe(notice)
    await page.close()
  })
})

describe('leaving the create dialog', () => {
  const pressClose = (page: Page) => page.locator('.add-conda-modal').getByRole('button', { name: 'Close' }).click()
  const pressEscape = (page: Page) => page.keyboard.press('Escape')
  it.each([
    ['Close', pressClose],
    ['Escape', pressEscape],
  ])('%s closes an untouched dialog at once and asks before a typed name is lost', async (_way, leave) => {
    const page = await openPage({ load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])] })
    await card(page, 'geo').waitFor()
    const dialog = page.locator('.add-conda-modal')
    await page.getByRole('button', { name: 'Add environment' }).first().click()
    await dialog.waitFor()
    await leave(page)
    await dialog.waitFor({ state: 'detached' })

    await page.getByRole('button', { name: 'Add environment' }).first().click()
    await dialog.locator('input.form-control').first().fill('geo2')
    await leave(page)
    const question = page.getByRole('dialog', { name: 'Discard this environment?' })
    expect(await question.innerText()).toContain('“geo2” has not been created yet; closing loses what you entered.')
    await question.getByRole('button', { name: 'Keep editing' }).click()
    await question.waitFor({ state: 'detached' })
    expect(await dialog.locator('input.form-control').first().inputValue()).toBe('geo2')

    await leave(page)
    await page.getByRole('button', { name: 'Discard' }).click()
    await dialog.waitFor({ state: 'detached' })
    expect(await callsOf(page, 'create_conda_environment_cmd')).toEqual([])
    await page.close()
  })
})

describe('the question over the create-environment dialog', () => {
  it.each([
    ['Escape', (page: Page) => page.keyboard.press('Escape')],
    ['a click beside it', (page: Page) => page.mouse.click(5, 5)],
  ])('%s takes down only the question, and the focus goes back into the dialog', async (_way, dismiss) => {
    const page = await openPage({ load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])] })
    await card(page, 'geo').waitFor()
    const dialog = page.locator('.add-conda-modal')
    await page.getByRole('button', { name: 'Add environment' }).first().click()
    const name = dialog.locator('input.form-control').first()
    await name.fill('geo2')
    await name.focus()
    await page.keyboard.press('Escape')
    const question = page.getByRole('dialog', { name: 'Discard this environment?' })
    await question.waitFor()
    await dismiss(page)
    await question.waitFor({ state: 'detached' })
    expect(await dialog.count()).toBe(1)
    expect(await name.evaluate((input) => input === document.activeElement)).toBe(true)
    // The question is gone from the stack: the next Escape asks again.
    await page.keyboard.press('Escape')
    await question.waitFor()
    await page.close()
  })
})

describe('a small window', () => {
  it.each([[1024, 720], [1280, 800]])('at %sx%s keeps the list, the title and the tools whole beside the open right panel', async (width, height) => {
    const page = await openPage({ load_conda_env_cache_cmd: [cached(MAIN, [env('geo')])] }, 'es-ES')
    await page.setViewportSize({ width, height })
    await card(page, 'geo').waitFor()
    await page.getByRole('button', { name: 'Expandir panel derecho' }).click()
    await settle(page)
    const layout = await page.evaluate(() => {
      const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect()
      const title = document.querySelector('.top-bar-title')!
      return {
        titleCut: title.scrollWidth > title.clientWidth,
        toolsEnd: box('.top-bar-tools').right,
        paneStart: box('.right-pane').left,
        list: box('.conda-env-row').width,
        overflow: document.documentElement.scrollWidth > window.innerWidth,
      }
    })
    expect(layout.titleCut).toBe(false)
    expect(layout.toolsEnd).toBeLessThanOrEqual(layout.paneStart)
    expect(layout.list).toBeGreaterThanOrEqual(440)
    expect(layout.overflow).toBe(false)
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
