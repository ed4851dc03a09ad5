// Run by hand: cd frontend && npx vite-node bench/environments-page.ts
//
// The environments page in Debian's chromium against the scripted shell: the time from the
// scan answer to the painted list, and from a click on the last card to its painted selection
// (the page's own work, select-env included) and to the painted detail pane, for 500
// environments of 1,000 packages each against 5 in the same run (medians).
import type { Page } from 'playwright-core'
import { startHarness, type Harness } from '../tests/browser/support/harness'
import { installMockShell, releaseHeld } from '../tests/browser/support/mock-shell'
import { installPaintWaits, median, type UntilPainted } from './paint-timing'

const ROUNDS = 5
const PACKAGES = 1000

// Built in the page: the answer would be too large to ship through the init script.
const SCAN_IN_PAGE = `
  const count = Number(args.args.volumeName.split(' ')[1])
  const root = '/Users/u/Library/Application Support/Tessellar/env'
  const environments = Array.from({ length: count }, (_, e) => ({
    name: 'env' + e, pythonPath: root + '/envs/env' + e + '/bin/python', pythonVersion: '3.11.9', packageCount: ${PACKAGES},
    locationKind: '沙箱', isBase: false, diskUsageBytes: 1.5e9 + e, createdAt: '2025-01-02T03:04:05Z', lastUsedAt: '2025-01-03T03:04:05Z',
    packages: Array.from({ length: ${PACKAGES} }, (_, p) => ({ name: 'pkg' + p, version: '1.' + p, build: 'h' + p, channel: 'conda-forge',
      license: 'MIT', sizeBytes: 1024 * p, url: '', depends: [], requiredBy: [], files: [] })),
    historyTransactions: [],
  }))
  return { hit: true, volumeMounted: true, result: { volumeName: args.args.volumeName, mountPaths: ['/'], totalEnvs: count, isExe: true, isEnv: true,
    installations: [{ root, condaVersion: 'micromamba', onRemovableMedia: false, environments }] } }
`

interface Figures {
  paint: number
  select: number
  pane: number
}

async function measure(harness: Harness, count: number): Promise<Figures> {
  const volume = `Bench ${count}`
  const page: Page = await harness.context.newPage()
  await page.setViewportSize({ width: 1280, height: 800 })
  await installMockShell(page, {
    windowLabel: 'main',
    settings: { language: 'en-US', theme: 'light', welcome_completed: true },
    answers: {
      scan_disks_cmd: [{ value: { total: 1, disks: [{ name: volume, kind: 'internal', deviceId: 'disk0' }] } }],
      load_conda_env_cache_cmd: [{ compute: SCAN_IN_PAGE, hold: 'scan' }],
      detect_activated_conda_cmd: [{ value: { volumeName: volume, isActivated: false, envName: null, prefix: null, source: 'none' } }],
    },
  })
  await page.goto(harness.url)
  await page.locator('.dashboard').waitFor()
  await page.waitForFunction(() => (window as unknown as { __mockShellCalls: { cmd: string }[] }).__mockShellCalls.some((call) => call.cmd === 'load_conda_env_cache_cmd'))
  await installPaintWaits(page)
  const started = page.evaluate(() => performance.now())
  const t0 = await started
  await releaseHeld(page, 'scan')
  const paint = await page.evaluate(async (n) => {
    await (window as unknown as { __until: UntilPainted }).__until(() => document.querySelectorAll('.conda-env-row').length === n)
    return performance.now()
  }, count) - t0
  const [select, pane] = await page.evaluate(async (n) => {
    const until = (window as unknown as { __until: UntilPainted }).__until
    const cards = document.querySelectorAll<HTMLElement>('.conda-env-row .conda-env-item')
    const last = cards[cards.length - 1]
    const from = performance.now()
    last.click()
    await until(() => last.classList.contains('conda-env-item--active'))
    const selected = performance.now() - from
    await until(() => document.querySelector('.right-pane-env-name')?.textContent?.trim() === `env${n - 1}`)
    return [selected, performance.now() - from]
  }, count)
  await page.close()
  return { paint, select, pane }
}

const harness = await startHarness()
try {
  const rounds: Record<number, Figures[]> = { 5: [], 500: [] }
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const count of [5, 500]) rounds[count].push(await measure(harness, count))
  }
  const figure = (count: number, key: keyof Figures) => median(rounds[count].map((entry) => entry[key]))
  console.log(`environments x ${PACKAGES} packages, median of ${ROUNDS} rounds`)
  for (const [key, label] of [['paint', 'answer -> painted list'], ['select', 'click -> painted selection'], ['pane', 'click -> painted detail pane']] as const) {
    const small = figure(5, key)
    const large = figure(500, key)
    console.log(`  ${label.padEnd(30)} 5: ${small.toFixed(1)} ms   500: ${large.toFixed(1)} ms   ratio ${(large / small).toFixed(1)}`)
  }
} finally {
  await harness.close()
}
