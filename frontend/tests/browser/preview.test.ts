import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

// The preview opens on the welcome flow; the workspace behind it is reached by finishing the
// flow (a stand-in of it, until the flow itself is built).
async function openPreview(colorScheme: 'light' | 'dark', userAgent?: string) {
  const page = await harness.context.newPage()
  if (userAgent) {
    const cdp = await harness.context.newCDPSession(page)
    await cdp.send('Emulation.setUserAgentOverride', { userAgent })
  }
  await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' })
  await page.goto(harness.workspaceUrl)
  await page.getByRole('button', { name: 'Finish welcome' }).click()
  await page.locator('.app-panel--dashboard-entering .dashboard').waitFor()
  return page
}

const rootTheme = (page: Awaited<ReturnType<typeof openPreview>>) =>
  page.evaluate(() => ({
    dataTheme: document.documentElement.getAttribute('data-theme'),
    background: getComputedStyle(document.body).backgroundColor,
    bgMain: getComputedStyle(document.documentElement).getPropertyValue('--bg-main').trim(),
    thumb: getComputedStyle(document.documentElement).getPropertyValue('--control-thumb-bg').trim(),
    lang: document.documentElement.lang,
  }))

describe('the page outside the shell (preview)', () => {
  it.each([
    ['light', { dataTheme: null, background: 'rgb(242, 242, 247)' }],
    ['dark', { dataTheme: 'dark', background: 'rgb(20, 20, 22)' }],
  ] as const)('renders in the %s colour scheme', async (scheme, expected) => {
    const page = await openPreview(scheme)
    // The body fades into the scheme's colour over 0.25 s after boot.
    await expect.poll(() => rootTheme(page)).toMatchObject({ ...expected, lang: 'en-US' })
    await expect(page.locator('.theme-tab--active').textContent()).resolves.toContain('Follow system')
    await page.close()
  })

  it('switches the theme locally from the theme choice', async () => {
    const page = await openPreview('light')
    await page.getByRole('tab', { name: 'Dark' }).click()
    // The body fades over 0.25 s, so the tokens are read rather than the body's colour.
    expect(await rootTheme(page)).toMatchObject({ dataTheme: 'dark', bgMain: '#141416', thumb: '#4E7076' })
    await page.getByRole('tab', { name: 'Light' }).click()
    expect(await rootTheme(page)).toMatchObject({ dataTheme: null, bgMain: '#F2F2F7', thumb: '#4F6F74' })
    await page.close()
  })

  it.each([
    ['absent', null, { bgMain: '#F2F2F7', textStatus: '#636366', thumb: '#4F6F74', accentTint: 'color-mix(in srgb, #4F6F74 14%, transparent)' }],
    ['"dark"', 'dark', { bgMain: '#141416', textStatus: '#A1A1A6', thumb: '#4E7076', accentTint: 'color-mix(in srgb, #6C9096 20%, transparent)' }],
    ['any other value', 'sepia', { bgMain: '#F2F2F7', textStatus: '#636366', thumb: '#4F6F74', accentTint: 'color-mix(in srgb, #4F6F74 14%, transparent)' }],
  ] as const)('resolves the tokens with data-theme %s, aliases following their target', async (_case, dataTheme, expected) => {
    const page = await openPreview('light')
    const tokens = await page.evaluate((value) => {
      const root = document.documentElement
      if (value === null) root.removeAttribute('data-theme')
      else root.setAttribute('data-theme', value)
      const style = getComputedStyle(root)
      const token = (name: string) => style.getPropertyValue(name).trim()
      return { bgMain: token('--bg-main'), textStatus: token('--text-status'), thumb: token('--control-thumb-bg'), accentTint: token('--accent-bg-subtle') }
    }, dataTheme)
    expect(tokens).toEqual(expected)
    await page.close()
  })

  it('hides scroll bars on every element', async () => {
    const page = await openPreview('light')
    const widths = await page.evaluate(() => [document.documentElement, document.body, document.querySelector('.right-pane')!]
      .map((element) => getComputedStyle(element).scrollbarWidth))
    expect(widths).toEqual(['none', 'none', 'none'])
    await page.close()
  })

  it('swaps every text when the language changes', async () => {
    const page = await openPreview('light')
    const tabs = page.locator('.theme-tab')
    await expect(tabs.allTextContents()).resolves.toEqual(['Follow system', 'Light', 'Dark'])
    await page.getByRole('button', { name: 'Language' }).click()
    await page.getByRole('option', { name: 'Français' }).click()
    await expect(tabs.allTextContents()).resolves.toEqual(['Selon le système', 'Clair', 'Sombre'])
    expect((await rootTheme(page)).lang).toBe('fr-FR')
    await page.getByRole('button', { name: 'Langue' }).click()
    await page.getByRole('option', { name: '繁體中文' }).click()
    await expect(tabs.allTextContents()).resolves.toEqual(['跟隨系統', '淺色', '深色'])
    expect(await page.getByRole('listbox').count()).toBe(0)
    await page.close()
  })

  it('says once on the console that it is the preview, and marks no Windows fonts', async () => {
    const page = await harness.context.newPage()
    const lines: string[] = []
    page.on('console', (message) => lines.push(message.text()))
    await page.goto(harness.url)
    await page.locator('.app-panel--welcome').waitFor()
    expect(lines.filter((line) => line.startsWith('[Tessellar Studio]'))).toHaveLength(1)
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-os'))).toBe(false)
    await page.close()
  })

  it('takes the Windows font stack of the page language when the user agent names Windows', async () => {
    const page = await openPreview('light', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/130.0')
    const bodyFont = () => page.evaluate(() => getComputedStyle(document.body).fontFamily)
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-os'))).toBe('windows')
    expect(await bodyFont()).toMatch(/^"Helvetica Neue"/)
    await page.getByRole('button', { name: 'Language' }).click()
    await page.getByRole('option', { name: '繁體中文' }).click()
    expect(await bodyFont()).toMatch(/^"Microsoft JhengHei UI"/)
    // The window controls belong to the shell's windows, not to the preview.
    expect(await page.getByRole('toolbar', { name: 'Window controls' }).count()).toBe(0)
    await page.close()
  })

  it('fetches nothing from outside its own address', () => {
    expect(harness.foreignRequests).toEqual([])
  })
})
