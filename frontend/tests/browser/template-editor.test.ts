import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'
import { MAIN } from './support/environments-page'
import { gdalRecord, openTemplatesPage, refusal, settle } from './support/template-pages'
import { callsOf, releaseHeld, type MockAnswer } from './support/mock-shell'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const gdal = gdalRecord
const remote = (name: string) => ({ ...gdal, name, category: 'Uncategorized', recommended: false })
const custom = (id: string, name: string, overrides: Record<string, unknown> = {}) => ({
  id, name, description: 'my stack', names: null, descriptions: null, pythonVersion: '3.12', isCustom: true,
  packages: [gdal], packageCount: 1, totalSizeMb: 120, ...overrides,
})

const openPage = (answers: Record<string, MockAnswer[]>, language = 'en-US') => openTemplatesPage(harness, answers, language)

async function openCreate(answers: Record<string, MockAnswer[]> = {}, language = 'en-US'): Promise<Page> {
  const page = await openPage({ list_conda_templates_cmd: [{ value: { templates: [custom('custom-a-1', 'a')], language } }], ...answers }, language)
  await page.locator('.add-conda-template-button[data-action="add"]').click()
  await page.locator('.add-conda-modal').waitFor()
  return page
}

const search = (page: Page) => page.locator('.add-conda-modal .package-search__input')
const options = (page: Page) => page.locator('.package-search__option-name').allTextContents()
const primary = (page: Page) => page.locator('.add-conda-modal .env-dialog__btn--primary')

async function fillValid(page: Page): Promise<void> {
  await page.locator('.template-name-input').fill('stack')
  await page.locator('.template-desc-input').fill('for maps')
  await search(page).fill('gdal')
  await search(page).press('Enter')
  await page.locator('.selected-package-chip', { hasText: 'gdal' }).waitFor()
}

describe('package search', () => {
  it('lists nothing for two letters, the catalogue at once for three, then the core answer', async () => {
    const page = await openCreate({ search_geo_packages_cmd: [{ match: { query: 'gda' }, value: { packages: [gdal, remote('gdal-extra')], onlineError: null } }] })
    expect(await page.evaluate(() => document.activeElement?.classList.contains('template-name-input'))).toBe(true)
    await search(page).fill('gd')
    await settle(page)
    expect(await page.locator('.package-search__menu').count()).toBe(0)
    await search(page).fill('gda')
    expect(await page.locator('.package-search__option', { hasText: 'gdal' }).first().locator('.package-search__option-meta').textContent()).toBe('Curated')
    await page.locator('.package-search__option-name', { hasText: 'gdal-extra' }).waitFor()
    expect(await callsOf(page, 'search_geo_packages_cmd')).toEqual([{ payload: { query: 'gda', language: 'en-US', volumeName: MAIN } }])
    await page.close()
  })

  it('sends nothing for an unsafe text and says why', async () => {
    const page = await openCreate()
    await search(page).fill('gd/a')
    await page.locator('.package-search__status', { hasText: 'Invalid search (letters, digits, and ._- only)' }).waitFor()
    await settle(page)
    expect(await callsOf(page, 'search_geo_packages_cmd')).toEqual([])
    await page.close()
  })

  it.each([
    ['an unsafe text', 'gd/a', [], 'Invalid search (letters, digits, and ._- only)'],
    ['conda-forge out of reach, nothing found', 'zzzq', [], 'Could not reach conda-forge; showing curated packages only'],
    ['conda-forge out of reach, curated matches', 'gdal', [gdal], 'Could not reach conda-forge; showing curated packages only'],
  ])('says what the search met once, in the open list (%s)', async (_case, typed, packages, notice) => {
    const page = await openCreate({ search_geo_packages_cmd: [{ value: { packages, online: false, onlineError: 'timeout', fromCache: false } }] })
    await search(page).fill(typed)
    await page.locator('.package-search__status', { hasText: notice }).waitFor()
    await settle(page)
    const said = await page.locator('.add-conda-modal').evaluate((dialog, line) => (dialog as HTMLElement).innerText.split(line).length - 1, notice)
    expect(said).toBe(1)
    expect(await page.locator('.add-conda-modal .form-hint').allTextContents()).toContain('Type 3+ characters, then pick from results; unknown names cannot be added')
    await page.close()
  })

  it('ignores an answer to an older search', async () => {
    const page = await openCreate({
      search_geo_packages_cmd: [
        { match: { query: 'gdal' }, value: { packages: [remote('stale-one')], onlineError: null }, hold: 'old' },
        { match: { query: 'rasterio' }, value: { packages: [remote('rasterio-new')], onlineError: null } },
      ],
    })
    await search(page).fill('gdal')
    await page.waitForFunction(() => document.querySelector('.package-search__menu') !== null)
    await expect.poll(async () => (await callsOf(page, 'search_geo_packages_cmd')).length).toBe(1)
    await search(page).fill('rasterio')
    await page.locator('.package-search__option-name', { hasText: 'rasterio-new' }).waitFor()
    await releaseHeld(page, 'old')
    await settle(page)
    expect(await options(page)).toEqual(['rasterio-new'])
    await page.close()
  })
})

describe('keyboard', () => {
  const focused = (page: Page) => page.evaluate(() => document.activeElement?.className ?? '')

  it('Escape closes the version list and the result list only, and the focus stays with their field', async () => {
    const page = await openCreate()
    await page.locator('.form-select__trigger').click()
    await page.locator('.form-select__option--active').waitFor()
    expect(await focused(page)).toContain('form-select__option--active')
    await page.keyboard.press('Escape')
    expect(await page.locator('.form-select__menu').count()).toBe(0)
    expect(await focused(page)).toContain('form-select__trigger')

    await search(page).fill('gdal')
    await page.locator('.package-search__menu').waitFor()
    await page.keyboard.press('Escape')
    expect(await page.locator('.package-search__menu').count()).toBe(0)
    expect(await focused(page)).toContain('package-search__input')
    expect(await page.locator('.add-conda-modal').count()).toBe(1)

    // Back in the box, the results still held show again and Enter picks from them.
    await page.locator('.template-name-input').focus()
    await search(page).focus()
    await page.locator('.package-search__option-name', { hasText: /^gdal$/ }).waitFor()
    await page.keyboard.press('Enter')
    await page.locator('.selected-package-chip', { hasText: 'gdal' }).waitFor()
    await page.close()
  })
})

describe('the form', () => {
  it('keeps 50 of 60 pasted characters and sends the create payload', async () => {
    const page = await openCreate({ create_conda_template_cmd: [{ value: custom('custom-stack-9', 'stack') }] })
    await page.locator('.template-desc-input').fill('d'.repeat(60))
    expect(await page.locator('.template-desc-input').inputValue()).toBe('d'.repeat(50))
    await page.locator('.template-name-input').fill('stack')
    await search(page).fill('gdal')
    await search(page).press('Enter')
    await primary(page).click()
    await page.locator('.add-conda-modal').waitFor({ state: 'detached' })
    expect(await callsOf(page, 'create_conda_template_cmd')).toEqual([{ payload: { name: 'stack', description: 'd'.repeat(50), pythonVersion: '3.11', packageNames: ['gdal'], language: 'en-US' } }])
    await page.close()
  })

  it('lists the templates again once saved and selects the saved one, the pane opening on it', async () => {
    const page = await openCreate({
      list_conda_templates_cmd: [
        { value: { templates: [custom('custom-a-1', 'a')], language: 'en-US' }, once: true },
        { value: { templates: [custom('custom-a-1', 'a'), custom('custom-stack-9', 'stack')], language: 'en-US' } },
      ],
      create_conda_template_cmd: [{ value: custom('custom-stack-9', 'stack') }],
    })
    await fillValid(page)
    await primary(page).click()
    await page.locator('.add-conda-modal').waitFor({ state: 'detached' })
    const saved = page.locator('.conda-template-item[data-template-id="custom-stack-9"]')
    await expect.poll(() => saved.getAttribute('aria-current')).toBe('true')
    await page.getByRole('button', { name: 'Collapse right panel' }).waitFor()
    await page.locator('.right-pane').getByText('gdal').first().waitFor()
    await page.close()
  })

  it('opens an imported template with a long name and an unknown version, and saves only once shortened', async () => {
    const long = 'n'.repeat(20)
    const page = await openPage({
      list_conda_templates_cmd: [{ value: { templates: [custom('custom-long-1', long, { pythonVersion: '3.9' })], language: 'en-US' } }],
      update_conda_template_cmd: [{ value: custom('custom-long-1', 'short') }],
    })
    await page.locator('.conda-template-more-btn').scrollIntoViewIfNeeded()
    await settle(page)
    await page.locator('.conda-template-more-btn').click()
    await page.locator('.right-mouse-menu [role=menuitem]', { hasText: 'Edit' }).click()
    await page.locator('.add-conda-modal').waitFor()
    expect(await page.locator('.template-name-input').inputValue()).toBe(long)
    expect(await page.locator('.form-select__trigger').textContent()).toContain('3.11')
    await page.locator('.template-desc-input').focus()
    await page.locator('.form-error', { hasText: 'Name is too long' }).waitFor()
    expect(await primary(page).isDisabled()).toBe(true)
    await page.locator('.template-name-input').fill('short')
    await primary(page).click()
    await page.locator('.add-conda-modal').waitFor({ state: 'detached' })
    expect(await callsOf(page, 'update_conda_template_cmd')).toEqual([{ payload: { templateId: 'custom-long-1', name: 'short', description: 'my stack', pythonVersion: '3.11', packageNames: ['gdal'], language: 'en-US' } }])
    await page.close()
  })

  it.each([
    ['name', '.template-name-input', 'a'.repeat(14), 10, 'A name has at most 10 characters; the rest was cut.'],
    ['description', '.template-desc-input', 'd'.repeat(60), 50, 'A description has at most 50 characters; the rest was cut.'],
  ])('says a %s past its limit was cut, until the next typing fits', async (_field, input, pasted, limit, notice) => {
    const page = await openCreate({})
    await page.locator(input).fill(pasted)
    expect(await page.locator(input).inputValue()).toBe(pasted.slice(0, limit))
    const error = page.locator('.add-conda-modal .form-error', { hasText: notice })
    await error.waitFor()
    await page.locator(input).fill('fits')
    await error.waitFor({ state: 'detached' })
    await page.close()
  })

  it('while saving neither button nor the mask closes it; a refused save shows its text', async () => {
    const page = await openCreate({ create_conda_template_cmd: [{ error: refusal('模版名称无效（1–10 个字符）'), hold: 'save' }] })
    await fillValid(page)
    await primary(page).click()
    await page.locator('.add-conda-modal .env-dialog__btn', { hasText: 'Creating…' }).waitFor()
    expect(await page.locator('.add-conda-modal .env-dialog__btn').evaluateAll((buttons) => buttons.map((button) => (button as HTMLButtonElement).disabled))).toEqual([true, true])
    await page.locator('.dashboard-mask').click({ position: { x: 5, y: 5 }, force: true })
    await settle(page)
    expect(await page.locator('.add-conda-modal').count()).toBe(1)
    await releaseHeld(page, 'save')
    await page.locator('.add-conda-submit-error', { hasText: 'Failed to create template' }).waitFor()
    expect(await page.locator('.template-name-input').inputValue()).toBe('stack')
    await page.close()
  })
})

describe('texts', () => {
  const RAW_KEY = /\b(?:addCondaTemplate|conda_templates)\.[A-Za-z_]+/
  it.each(['en-US', 'es-ES', 'fr-FR', 'zh-HK', 'zh-CN'])('%s shows no raw key', async (language) => {
    const page = await openCreate({}, language)
    await search(page).fill('gd/a')
    await page.locator('.package-search__status').waitFor()
    await page.locator('.template-name-input').focus()
    await page.locator('.template-desc-input').focus()
    expect(await page.evaluate(() => document.body.innerText)).not.toMatch(RAW_KEY)
    await page.close()
  })
})
