// Run by hand: cd frontend && npx vite-node bench/templates-page.ts
//
// The templates page in Debian's chromium against the scripted shell: the time from the list
// answer to the painted rows, and from a click on the last card to its painted selection and
// to the painted detail pane, for the 3 presets and 300 custom templates against the 3 presets
// alone in the same run, every template of 128 packages (medians).
import type { Page } from 'playwright-core'
import { startHarness, type Harness } from '../tests/browser/support/harness'
import { installMockShell, releaseHeld } from '../tests/browser/support/mock-shell'
import { installPaintWaits, median, type UntilPainted } from './paint-timing'
import { MAIN_VOLUME } from '../tests/browser/support/template-pages'

const ROUNDS = 5
const PACKAGES = 128
const CUSTOM = 300

// Built in the page: the answer would be too large to ship through the init script.
const listingInPage = (custom: number) => `
  const pkg = (p) => ({ name: 'pkg' + p, categoryId: 'vectorGis', category: 'Vector & GIS basics', sizeMb: 1 + p, sizeBytes: (1 + p) * 1048576,
    description: 'package ' + p, license: 'MIT', source: 'conda', recommended: false, confirmed: true })
  const packages = Array.from({ length: ${PACKAGES} }, (_, p) => pkg(p))
  const preset = (id, name) => ({ id, name, description: name + ' basics', names: null, descriptions: null, pythonVersion: null,
    isCustom: false, packages: packages.map((entry) => ({ ...entry })), packageCount: ${PACKAGES}, totalSizeMb: 200 })
  const templates = [preset('geospatial', 'Geospatial'), preset('climateScience', 'Climate science'), preset('remoteSensing', 'Remote sensing')]
  for (let t = 0; t < ${custom}; t += 1) {
    templates.push({ id: 'custom-' + t, name: 't' + t, description: 'template number ' + t, names: { 'en-US': 't' + t }, descriptions: null,
      pythonVersion: '3.12', isCustom: true, packages: packages.map((entry) => ({ ...entry })), packageCount: ${PACKAGES}, totalSizeMb: 8256 + t })
  }
  return { templates, language: 'en-US' }
`

interface Figures {
  paint: number
  select: number
  pane: number
}

async function measure(harness: Harness, custom: number): Promise<Figures> {
  const page: Page = await harness.context.newPage()
  await page.setViewportSize({ width: 1280, height: 800 })
  await installMockShell(page, {
    windowLabel: 'main',
    settings: { language: 'en-US', theme: 'light', welcome_completed: true },
    answers: {
      scan_disks_cmd: [{ value: { total: 1, disks: [{ name: MAIN_VOLUME, kind: 'internal', deviceId: 'disk0' }] } }],
      load_conda_env_cache_cmd: [{ value: { hit: false, volumeMounted: true, result: null } }],
      list_conda_templates_cmd: [{ compute: listingInPage(custom), hold: 'list' }],
    },
  })
  await page.goto(harness.url)
  await page.locator('.dashboard').waitFor()
  await page.locator('.nav-item--child', { hasText: /^Templates$/ }).first().click()
  await page.locator('.conda-template-status').waitFor()
  await page.waitForFunction(() => (window as unknown as { __mockShellCalls: { cmd: string }[] }).__mockShellCalls.some((call) => call.cmd === 'list_conda_templates_cmd'))
  await installPaintWaits(page)
  const rows = custom + 3
  const t0 = await page.evaluate(() => performance.now())
  await releaseHeld(page, 'list')
  const paint = await page.evaluate(async (n) => {
    await (window as unknown as { __until: UntilPainted }).__until(() => document.querySelectorAll('.conda-template-row').length === n)
    return performance.now()
  }, rows) - t0
  const [select, pane] = await page.evaluate(async () => {
    const until = (window as unknown as { __until: UntilPainted }).__until
    const cards = document.querySelectorAll<HTMLElement>('.conda-template-row .conda-template-item')
    const last = cards[cards.length - 1]
    const name = last.getAttribute('aria-label')
    const from = performance.now()
    last.click()
    await until(() => last.getAttribute('aria-current') === 'true')
    const selected = performance.now() - from
    await until(() => document.querySelector('.right-pane-env-name')?.textContent?.trim() === name)
    return [selected, performance.now() - from]
  })
  await page.close()
  return { paint, select, pane }
}

const harness = await startHarness()
try {
  const rounds: Record<number, Figures[]> = { 0: [], [CUSTOM]: [] }
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const custom of [0, CUSTOM]) rounds[custom].push(await measure(harness, custom))
  }
  const figure = (custom: number, key: keyof Figures) => median(rounds[custom].map((entry) => entry[key]))
  console.log(`templates page, ${CUSTOM} custom templates x ${PACKAGES} packages against the 3 presets, median of ${ROUNDS} rounds`)
  for (const [key, label] of [['paint', 'answer -> painted rows'], ['select', 'click -> painted selection'], ['pane', 'click -> painted detail pane']] as const) {
    const small = figure(0, key)
    const large = figure(CUSTOM, key)
    console.log(`  ${label.padEnd(30)} 3: ${small.toFixed(1)} ms   ${CUSTOM + 3}: ${large.toFixed(1)} ms   ratio ${(large / small).toFixed(1)}`)
  }
} finally {
  await harness.close()
}
