import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { APP_TIMINGS } from '../../src/startup/timings'
import { startHarness, type Harness } from './support/harness'
import { gdalRecord, openTemplatesPage, refusal, settle } from './support/template-pages'
import { callsOf, emitEvent, releaseHeld, scriptAnswers, type MockAnswer } from './support/mock-shell'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const gdal = gdalRecord

function preset(id: string, name: string, totalSizeMb: number) {
  return { id, name, description: `${name} basics`, names: null, descriptions: null, pythonVersion: null, isCustom: false, packages: [gdal], packageCount: 1, totalSizeMb }
}
const PRESETS_EN = [preset('geospatial', 'Geospatial', 200), preset('climateScience', 'Climate science', 51), preset('remoteSensing', 'Remote sensing', 307.5)]
const custom = (id: string, name: string, overrides: Record<string, unknown> = {}) => ({
  id, name, description: `${name} stack`, names: { 'en-US': name }, descriptions: null, pythonVersion: '3.12', isCustom: true,
  packages: [gdal], packageCount: 1, totalSizeMb: 0, ...overrides,
})
const listing = (templates: unknown[], extra: Partial<MockAnswer> = {}): MockAnswer => ({ value: { templates, language: 'en-US' }, once: true, ...extra })

const openPage = (answers: Record<string, MockAnswer[]>, language = 'en-US') => openTemplatesPage(harness, answers, language)

const rowNames = (page: Page) => page.locator('.conda-template-name').allTextContents().then((names) => names.map((name) => name.trim()))
const card = (page: Page, id: string) => page.locator(`.conda-template-item[data-template-id="${id}"]`)
const moreButton = (page: Page, id: string) => page.locator('.conda-template-row', { has: card(page, id) }).locator('.conda-template-more-btn')

/** Scrolls first: the scroll a click would make closes the menu it opens. */
async function openMenu(page: Page, id: string): Promise<void> {
  await moreButton(page, id).scrollIntoViewIfNeeded()
  await settle(page)
  await moreButton(page, id).click()
}
async function menuLabels(page: Page): Promise<string[]> {
  await page.locator('.right-mouse-menu [role=menuitem]').first().waitFor()
  return (await page.locator('.right-mouse-menu [role=menuitem]').allTextContents()).map((label) => label.trim())
}
const templateFile = (text: string) => ({ name: 'mine.vqt', mimeType: 'application/json', buffer: Buffer.from(text) })

describe('the list', () => {
  /** Whether a press at the centre of each card's "…" button lands on that button. */
  const moreButtonsHit = (page: Page) => page.locator('.conda-template-more-btn').evaluateAll((buttons) => buttons.map((button) => {
    const { x, y, width, height } = button.getBoundingClientRect()
    const hit = document.elementFromPoint(x + width / 2, y + height / 2)
    return !!hit && button.contains(hit)
  }))

  it.each([[1200, 720], [1500, 800], [1920, 1080]])('fits its column at %ix%i, the detail pane open and collapsed', async (width, height) => {
    const page = await openPage({ list_conda_templates_cmd: [listing(PRESETS_EN)] })
    await card(page, 'remoteSensing').waitFor()
    for (const pane of ['collapsed', 'open']) {
      await page.setViewportSize({ width, height })
      if (pane === 'open') await page.getByRole('button', { name: 'Expand right panel' }).click()
      await settle(page)
      const panel = await page.locator('.conda-template-panel').evaluate((element) => [element.scrollWidth, element.parentElement!.clientWidth])
      expect(panel[0], `panel wider than its column with the pane ${pane}`).toBeLessThanOrEqual(panel[1])
      expect(await moreButtonsHit(page), `with the pane ${pane}`).toEqual([true, true, true])
    }
    await page.close()
  })

  it('labels each card\'s menu button with its template and the add button as adding', async () => {
    const page = await openPage({ list_conda_templates_cmd: [listing([...PRESETS_EN, custom('custom-mine', 'mine')])] })
    await card(page, 'custom-mine').waitFor()
    expect(await page.locator('.conda-template-more-btn').evaluateAll((buttons) => buttons.map((button) => button.getAttribute('aria-label'))))
      .toEqual(['Geospatial', 'Climate science', 'Remote sensing', 'mine'].map((name) => `Actions for template “${name}”`))
    // A name cut short by the card's width is whole in its tooltip.
    expect(await page.locator('.conda-template-name').evaluateAll((names) => names.map((name) => name.getAttribute('title'))))
      .toEqual(['Geospatial', 'Climate science', 'Remote sensing', 'mine'])
    await expect(page.getByRole('button', { name: 'Add template', exact: true }).getAttribute('title')).resolves.toBe('Add template')
    await page.close()
  })

  it('shows the presets in the core order with their catalogue version, sizes and an export-only menu', async () => {
    const page = await openPage({ list_conda_templates_cmd: [listing(PRESETS_EN)] })
    await card(page, 'remoteSensing').waitFor()
    expect(await rowNames(page)).toEqual(['Geospatial', 'Climate science', 'Remote sensing'])
    expect(await page.locator('.conda-template-meta-row--version dd').allTextContents()).toEqual(['3.11', '3.11', '3.11'])
    expect(await page.locator('.conda-template-disk-usage').allTextContents().then((all) => all.map((size) => size.trim()))).toEqual(['200 MB', '51.0 MB', '308 MB'])
    await openMenu(page, 'geospatial')
    expect(await menuLabels(page)).toEqual(['Export'])
    await page.close()
  })

  it.each([
    ['an empty list says so', { value: { templates: [], language: 'en-US' } }, 'No templates yet'],
    ['a refused listing shows the failure line, not an empty list', { error: refusal('database locked') }, 'Failed to load templates. Please try again.'],
  ])('%s', async (_case, answer, line) => {
    const page = await openPage({ list_conda_templates_cmd: [answer] })
    await page.locator('.conda-template-status', { hasText: line }).waitFor()
    expect(await page.locator('.add-conda-template-button').count()).toBe(0)
    await page.close()
  })

  it('keeps only the newest answer: a slow earlier one never brings back the old list', async () => {
    const page = await openPage({ list_conda_templates_cmd: [listing([...PRESETS_EN, custom('custom-old-1', 'old')], { hold: 'first' })] })
    await scriptAnswers(page, 'list_conda_templates_cmd', [listing(PRESETS_EN)])
    await emitEvent(page, 'app-language-changed', 'fr-FR')
    await page.locator('.conda-template-row').nth(2).waitFor()
    await releaseHeld(page, 'first')
    await settle(page)
    expect(await rowNames(page)).toEqual(['Geospatial', 'Climate science', 'Remote sensing'])
    await page.close()
  })
})

describe('selection', () => {
  const selectedPane = (page: Page) => page.locator('.right-pane').getByText('gdal')

  it('selects with Enter, keeps it over a reload that holds it, and announces none when it is gone', async () => {
    const page = await openPage({
      list_conda_templates_cmd: [listing([...PRESETS_EN, custom('custom-mine-1', 'mine')])],
      delete_conda_template_cmd: [{ match: { templateId: 'custom-mine-1' }, value: true }],
    })
    await card(page, 'custom-mine-1').focus()
    await page.keyboard.press('Enter')
    await selectedPane(page).first().waitFor()
    expect(await card(page, 'custom-mine-1').getAttribute('aria-current')).toBe('true')

    await scriptAnswers(page, 'list_conda_templates_cmd', [listing(PRESETS_EN)])
    await openMenu(page, 'custom-mine-1')
    expect(await menuLabels(page)).toEqual(['Export', 'Edit', 'Delete'])
    await page.locator('.right-mouse-menu [role=menuitem]', { hasText: 'Delete' }).click()
    await page.getByText('Delete template “mine”? This cannot be undone.').waitFor()
    await page.locator('.confirm-modal').getByRole('button', { name: 'Delete' }).click()
    await card(page, 'custom-mine-1').waitFor({ state: 'detached' })
    expect(await callsOf(page, 'delete_conda_template_cmd')).toEqual([{ payload: { templateId: 'custom-mine-1' } }])
    expect(await page.locator('.conda-template-item--active').count()).toBe(0)
    expect(await selectedPane(page).count()).toBe(0)
    await page.close()
  })

  it('re-announces the fresh record after a reload', async () => {
    const page = await openPage({ list_conda_templates_cmd: [listing([custom('custom-mine-1', 'mine')])] })
    await card(page, 'custom-mine-1').click()
    await page.locator('.right-pane').getByText('gdal').first().waitFor()
    const proj = { ...gdal, name: 'proj', categoryId: 'mapping' }
    await scriptAnswers(page, 'list_conda_templates_cmd', [listing([custom('custom-mine-1', 'mine', { packages: [proj] })])])
    await emitEvent(page, 'app-language-changed', 'es-ES')
    await page.locator('.right-pane').getByText('proj').first().waitFor()
    expect(await card(page, 'custom-mine-1').getAttribute('aria-current')).toBe('true')
    await page.close()
  })
})

describe('menu actions that fail', () => {
  it.each([
    ['a refused delete', 'Delete', 'delete_conda_template_cmd', 'Failed to delete template'],
    ['a refused export', 'Export', 'export_conda_template_cmd', 'Failed to export template'],
  ])('%s is shown, keeps the list, and the next menu action clears it', async (_case, choice, cmd, line) => {
    const page = await openPage({
      list_conda_templates_cmd: [listing([custom('custom-mine-1', 'mine')])],
      [cmd]: [{ error: refusal('未找到可删除的自定义模版') }],
    })
    await openMenu(page, 'custom-mine-1')
    await page.locator('.right-mouse-menu [role=menuitem]', { hasText: choice }).click()
    if (choice === 'Delete') await page.locator('.confirm-modal').getByRole('button', { name: 'Delete' }).click()
    await page.locator('.conda-template-delete-error', { hasText: line }).waitFor()
    expect(await rowNames(page)).toEqual(['mine'])
    await openMenu(page, 'custom-mine-1')
    expect(await page.locator('.conda-template-delete-error').count()).toBe(0)
    await page.close()
  })

  it('a cancelled confirmation lets clicks through while it fades out', async () => {
    const page = await openPage({ list_conda_templates_cmd: [listing([custom('custom-mine-1', 'mine')])] })
    // Slowed down, so the fading dialog is surely still there when the next click comes.
    await page.addStyleTag({ content: '.confirm-modal-leave-active, .confirm-modal-leave-active * { transition-duration: 10s !important }' })
    await openMenu(page, 'custom-mine-1')
    await page.locator('.right-mouse-menu [role=menuitem]', { hasText: 'Delete' }).click()
    await page.locator('.confirm-modal').getByRole('button', { name: 'Cancel' }).click()
    expect(await page.locator('.confirm-modal').count()).toBe(1)
    const hit = await moreButton(page, 'custom-mine-1').evaluate((button) => {
      const { x, y, width, height } = button.getBoundingClientRect()
      return button.contains(document.elementFromPoint(x + width / 2, y + height / 2))
    })
    expect(hit).toBe(true)
    await page.close()
  })

  it('exports to Downloads in the page language, says where the file went and shows it on request', async () => {
    const path = '/home/u/Downloads/geospatial.vqt'
    const page = await openPage({
      list_conda_templates_cmd: [listing(PRESETS_EN)],
      export_conda_template_cmd: [{ value: { outputPath: path, templateId: 'geospatial', templateName: 'Geospatial' } }],
      'plugin:opener|reveal_item_in_dir': [{ value: null }],
    })
    await openMenu(page, 'geospatial')
    await page.locator('.right-mouse-menu [role=menuitem]', { hasText: 'Export' }).click()
    await page.locator('.exported-file').getByText(`Saved to ${path}`).waitFor()
    expect(await callsOf(page, 'export_conda_template_cmd')).toEqual([{ payload: { templateId: 'geospatial', language: 'en-US', outputPath: null, saveToDownloads: true } }])
    expect(await page.locator('.conda-template-delete-error').count()).toBe(0)
    await page.locator('.exported-file').getByRole('button', { name: 'Show in folder' }).click()
    await expect.poll(() => callsOf(page, 'plugin:opener|reveal_item_in_dir')).toEqual([{ path }])
    await openMenu(page, 'geospatial')
    expect(await page.locator('.exported-file').count()).toBe(0)
    await page.close()
  })

  it.each(['Add template', 'Import'])('says where the file went until the page\'s next action: %s', async (action) => {
    const page = await openPage({
      list_conda_templates_cmd: [listing(PRESETS_EN)],
      export_conda_template_cmd: [{ value: { outputPath: '/home/u/Downloads/geospatial.vqt', templateId: 'geospatial', templateName: 'Geospatial' } }],
    })
    await openMenu(page, 'geospatial')
    await page.locator('.right-mouse-menu [role=menuitem]', { hasText: 'Export' }).click()
    await page.locator('.exported-file').waitFor()
    await page.getByRole('button', { name: action, exact: true }).click()
    await page.locator('.exported-file').waitFor({ state: 'detached' })
    await page.close()
  })
})

describe('importing', () => {
  const ready = { value: { name: 'mine', readyToImport: true } }
  const imported = (id: string): MockAnswer => ({ value: { template: custom(id, 'mine'), sourceTemplateId: 'custom-x' } })

  it('asks before a second template of a listed name; Cancel imports nothing, Import a copy imports and selects it', async () => {
    const page = await openPage({
      list_conda_templates_cmd: [listing(PRESETS_EN), listing([...PRESETS_EN, custom('custom-mine-1', 'mine')]), listing([...PRESETS_EN, custom('custom-mine-1', 'mine'), custom('custom-mine-2', 'mine')])],
      parse_conda_template_vqt_cmd: [ready],
      import_conda_template_cmd: [{ ...imported('custom-mine-1'), once: true }, imported('custom-mine-2')],
    })
    const ask = page.getByRole('dialog', { name: 'A template named “mine” already exists' })
    await card(page, 'geospatial').waitFor()
    await page.locator('.conda-template-import-input').setInputFiles(templateFile('{"name":"mine"}'))
    await card(page, 'custom-mine-1').waitFor()
    expect(await ask.count()).toBe(0)

    await page.locator('.conda-template-import-input').setInputFiles(templateFile('{"name":"mine"}'))
    await ask.getByText('Importing this file adds a second template of the same name.').waitFor()
    expect(await page.locator('.conda-template-import-overlay').count()).toBe(0)
    await ask.getByRole('button', { name: 'Cancel' }).click()
    await ask.waitFor({ state: 'detached' })
    await settle(page)
    expect(await callsOf(page, 'import_conda_template_cmd')).toHaveLength(1)
    expect(await page.locator('.conda-template-import-error').count()).toBe(0)

    await page.locator('.conda-template-import-input').setInputFiles(templateFile('{"name":"mine"}'))
    await ask.getByRole('button', { name: 'Import a copy' }).click()
    await card(page, 'custom-mine-2').waitFor()
    expect(await card(page, 'custom-mine-2').getAttribute('aria-current')).toBe('true')
    const sent = { filePath: null, vqtText: '{"name":"mine"}', nameOverride: null, descriptionOverride: null, language: 'en-US' }
    expect(await callsOf(page, 'import_conda_template_cmd')).toEqual([{ payload: sent }, { payload: sent }])
    await page.close()
  })

  it.each([
    ['an empty file makes no call', templateFile('  \n'), []],
    ['a file larger than the core accepts is not read nor sent', templateFile('x'.repeat(524_289)), []],
  ])('%s and shows the error layer', async (_case, file, calls) => {
    const page = await openPage({ list_conda_templates_cmd: [listing(PRESETS_EN)] })
    await card(page, 'geospatial').waitFor()
    await page.locator('.conda-template-import-input').setInputFiles(file)
    await page.locator('.conda-template-import-error').waitFor()
    expect(await callsOf(page, 'parse_conda_template_vqt_cmd')).toEqual(calls)
    await page.close()
  })

  it.each([
    ['a preview that is not ready', [{ value: { name: 'mine', readyToImport: false } }], [imported('custom-mine-1')]],
    ['a refused preview', [{ error: refusal('模版文件格式无效') }], [imported('custom-mine-1')]],
    ['a refused import', [ready], [{ error: refusal('名称无效') }]],
  ])('%s shows the error layer, which Escape closes', async (_case, parse, importAnswers) => {
    const page = await openPage({
      list_conda_templates_cmd: [listing(PRESETS_EN)],
      parse_conda_template_vqt_cmd: parse,
      import_conda_template_cmd: importAnswers,
    })
    await card(page, 'geospatial').waitFor()
    await page.locator('.conda-template-import-input').setInputFiles(templateFile('{"name":"mine"}'))
    const layer = page.locator('.conda-template-import-error', { hasText: 'Import failed. Please check the file contents.' })
    await layer.waitFor()
    expect(await layer.evaluate((element) => element === document.activeElement)).toBe(true)
    await page.keyboard.press('Escape')
    await layer.waitFor({ state: 'detached' })
    await page.close()
  })

  it('takes a file opened from the file manager, but ignores one opened during an export', async () => {
    const page = await openPage({
      list_conda_templates_cmd: [listing(PRESETS_EN)],
      take_pending_open_vqt_paths: [{ value: [] }],
      export_conda_template_cmd: [{ value: { outputPath: '/d/g.vqt', templateId: 'geospatial', templateName: 'G' }, hold: 'export' }],
      parse_conda_template_vqt_cmd: [ready],
      import_conda_template_cmd: [imported('custom-mine-1')],
    })
    await card(page, 'geospatial').waitFor()
    await openMenu(page, 'geospatial')
    await page.locator('.right-mouse-menu [role=menuitem]', { hasText: 'Export' }).click()
    await emitEvent(page, 'tessellar-open-vqt', { paths: ['/home/u/first.vqt'] })
    await settle(page)
    expect(await callsOf(page, 'parse_conda_template_vqt_cmd')).toEqual([])
    await releaseHeld(page, 'export')
    await scriptAnswers(page, 'list_conda_templates_cmd', [listing([...PRESETS_EN, custom('custom-mine-1', 'mine')])])
    await emitEvent(page, 'tessellar-open-vqt', { paths: ['/home/u/second.vqt'] })
    await card(page, 'custom-mine-1').waitFor()
    expect((await callsOf(page, 'import_conda_template_cmd')).map((call) => (call.payload as { filePath: string }).filePath)).toEqual(['/home/u/second.vqt'])
    await page.close()
  })

  it('opens the first of many handed-over files, taking them in batches, and says how many it did not open', async () => {
    const paths = (from: number, count: number) => Array.from({ length: count }, (_, i) => `/home/u/t${from + i}.vqt`)
    const page = await openPage({
      list_conda_templates_cmd: [listing(PRESETS_EN)],
      // Start-up finds nothing; after the announcement the queue comes in two batches.
      take_pending_open_vqt_paths: [{ value: [], once: true }, { value: paths(0, 512), once: true }, { value: paths(512, 88), once: true }, { value: [] }],
      parse_conda_template_vqt_cmd: [ready],
      import_conda_template_cmd: [imported('custom-mine-1')],
    })
    await card(page, 'geospatial').waitFor()
    await scriptAnswers(page, 'list_conda_templates_cmd', [listing([...PRESETS_EN, custom('custom-mine-1', 'mine')])])
    await emitEvent(page, 'tessellar-open-vqt', { paths: paths(0, 512) })
    const notice = page.getByRole('status').filter({ hasText: 'One template file is opened at a time: 599 others were not opened.' })
    await notice.waitFor()
    expect((await callsOf(page, 'import_conda_template_cmd')).map((call) => (call.payload as { filePath: string }).filePath)).toEqual(['/home/u/t0.vqt'])
    expect(await callsOf(page, 'take_pending_open_vqt_paths')).toHaveLength(4)
    await page.getByRole('button', { name: 'Close the notice' }).click()
    await notice.waitFor({ state: 'detached' })
    await page.close()
  })

  it('asks once about a file opened from the file manager however long the answer takes, then shows and names the new row', async () => {
    const many = Array.from({ length: 12 }, (_, i) => custom(`custom-t${i}`, `t${i}`))
    const opened = '/home/u/Downloads/climate copy.vqt'
    // The core keeps an announced path queued until the page takes it.
    const page = await openTemplatesPage(harness, {
      list_conda_templates_cmd: [listing([...PRESETS_EN, ...many])],
      take_pending_open_vqt_paths: [{ value: [], once: true }, { value: [opened], once: true }, { value: [] }],
      parse_conda_template_vqt_cmd: [{ value: { name: 'Climate science', readyToImport: true } }],
      import_conda_template_cmd: [{ value: { template: custom('custom-climate', 'Climate science'), sourceTemplateId: 'climateScience' } }],
    }, 'en-US', true)
    await card(page, 'custom-t11').waitFor()
    await scriptAnswers(page, 'list_conda_templates_cmd', [listing([...PRESETS_EN, ...many, custom('custom-climate', 'Climate science')])])
    await emitEvent(page, 'tessellar-open-vqt', { paths: [opened] })
    const ask = page.getByRole('dialog', { name: 'A template named “Climate science” already exists' })
    await ask.waitFor()
    // The user reads the question for longer than a repeated delivery is held back.
    await page.clock.fastForward(APP_TIMINGS.repeatPathWindowMs * 3)
    await ask.getByRole('button', { name: 'Import a copy' }).click()
    await card(page, 'custom-climate').waitFor()
    await expect.poll(async () => (await callsOf(page, 'take_pending_open_vqt_paths')).length).toBe(3)
    await settle(page)
    await settle(page)
    expect(await page.getByRole('dialog').count(), 'asked again').toBe(0)
    expect(await callsOf(page, 'parse_conda_template_vqt_cmd')).toHaveLength(1)
    const note = page.getByRole('status').filter({ hasText: 'Imported from “climate copy.vqt”.' })
    await note.waitFor()
    expect(await callsOf(page, 'import_conda_template_cmd')).toEqual([{ payload: { filePath: opened, vqtText: null, nameOverride: null, descriptionOverride: null, language: 'en-US' } }])
    const newRow = card(page, 'custom-climate')
    expect(await newRow.getAttribute('aria-current')).toBe('true')
    expect(await newRow.evaluate((element) => {
      const { x, y, width, height } = element.getBoundingClientRect()
      return element.contains(document.elementFromPoint(x + width / 2, y + height / 2))
    }), 'the new row is out of sight').toBe(true)

    // The note goes with the next action.
    await openMenu(page, 'geospatial')
    await note.waitFor({ state: 'detached' })
    await page.close()
  })

  it('holds the focus and every click while the import runs', async () => {
    const page = await openPage({
      list_conda_templates_cmd: [listing(PRESETS_EN)],
      parse_conda_template_vqt_cmd: [{ ...ready, hold: 'parse' }],
      import_conda_template_cmd: [{ error: refusal('x') }],
    })
    await card(page, 'geospatial').waitFor()
    await page.locator('.conda-template-import-input').setInputFiles(templateFile('{"name":"mine"}'))
    const overlay = page.locator('.conda-template-import-overlay')
    await overlay.waitFor()
    expect(await overlay.evaluate((element) => element === document.activeElement)).toBe(true)
    await page.keyboard.press('Tab')
    await page.keyboard.press('Enter')
    await page.mouse.click(400, 200)
    expect(await page.locator('.conda-template-item--active').count()).toBe(0)
    await releaseHeld(page, 'parse')
    await page.locator('.conda-template-import-error').waitFor()
    await page.close()
  })
})

describe('languages', () => {
  it('reloads the list in the new language', async () => {
    const page = await openPage({
      list_conda_templates_cmd: [
        { match: { language: 'en-US' }, value: { templates: PRESETS_EN, language: 'en-US' }, once: true },
        { match: { language: 'fr-FR' }, value: { templates: [preset('geospatial', 'Géospatial', 200)], language: 'fr-FR' } },
      ],
    })
    await card(page, 'geospatial').waitFor()
    await emitEvent(page, 'app-language-changed', 'fr-FR')
    await page.locator('.conda-template-name', { hasText: 'Géospatial' }).waitFor()
    await page.close()
  })

  const RAW_KEY = /\b(?:conda_templates|addCondaTemplate|addConda)\.[A-Za-z_]+/
  it.each(['en-US', 'es-ES', 'fr-FR', 'zh-HK', 'zh-CN'])('%s shows no raw key and no unnamed button', async (language) => {
    const page = await openPage({
      list_conda_templates_cmd: [{ value: { templates: [...PRESETS_EN, custom('custom-mine-1', 'mine')], language } }],
    }, language)
    await card(page, 'custom-mine-1').waitFor()
    const unnamed = () => page.evaluate(() => [...document.querySelectorAll('button')]
      .filter((element) => (element as HTMLElement).offsetParent !== null)
      .filter((element) => !(element.getAttribute('aria-label') || element.textContent)?.trim()).length)
    expect(await page.evaluate(() => document.body.innerText)).not.toMatch(RAW_KEY)
    expect(await unnamed()).toBe(0)
    await openMenu(page, 'custom-mine-1')
    expect(await page.evaluate(() => document.body.innerText)).not.toMatch(RAW_KEY)
    expect((await menuLabels(page)).every((label) => label !== '')).toBe(true)
    await page.close()
  })
})
