// The workspace opened on its templates page against the scripted shell, for the page and
// editor tests.
import type { Page } from 'playwright-core'
import { MAIN } from './environments-page'
import type { Harness } from './harness'
import { openMainWindow } from './main-window'
import type { MockAnswer } from './mock-shell'

export const gdalRecord = {
  name: 'gdal', categoryId: 'vectorGis', category: 'Vector & GIS basics', sizeMb: 120, sizeBytes: 125829120,
  description: 'Raster and vector I/O', license: 'MIT', source: 'conda', recommended: true, confirmed: true,
}

export const refusal = (message: string) => ({ success: false, code: 'INTERNAL_ERROR', message })

/** Lets the page take every answer and event already on their way. */
export const settle = (page: Page) => page.evaluate(() => new Promise((done) => setTimeout(done, 20)))

export async function openTemplatesPage(harness: Harness, answers: Record<string, MockAnswer[]>, language = 'en-US', clock = false): Promise<Page> {
  const page = await openMainWindow(harness, {
    language,
    clock,
    viewport: { width: 1280, height: 800 },
    answers: {
    scan_disks_cmd: [{ value: { total: 1, disks: [{ name: MAIN, kind: 'internal', deviceId: 'disk0' }] } }],
    load_conda_env_cache_cmd: [{ value: { hit: false, volumeMounted: true, result: null } }],
    ...answers,
    },
  })
  await page.locator('.dashboard').waitFor()
  await page.locator('.nav-item--child', { hasText: /^(Templates|模版列表|範本列表|Plantillas|Modèles)$/ }).first().click()
  await page.locator('.conda-template-panel').waitFor({ state: 'visible' })
  return page
}
