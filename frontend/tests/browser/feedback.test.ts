import type { Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'
import { callsOf, installMockShell, type MockAnswer } from './support/mock-shell'

let harness: Harness
const pages: Page[] = []

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())
afterEach(async () => {
  await Promise.all(pages.splice(0).map((page) => page.close()))
})

async function openFeedback(options: { language?: string; shell?: Record<string, MockAnswer[]>; locale?: string } = {}): Promise<Page> {
  const context = harness.context
  const page = await context.newPage()
  pages.push(page)
  if (options.shell) {
    await installMockShell(page, { windowLabel: 'main', settings: { language: 'en-US', theme: 'light', welcome_completed: true }, answers: options.shell })
  }
  await page.addInitScript(() => {
    const opened: unknown[] = []
    Object.defineProperty(window, '__opened', { value: opened })
    window.open = (...args: unknown[]) => {
      opened.push(args)
      return null
    }
  })
  await page.goto(options.language ? `${harness.feedbackUrl}?language=${options.language}` : harness.feedbackUrl)
  await page.locator('.feedback-panel').waitFor()
  return page
}

const channel = (page: Page, id: string) => page.locator(`.feedback-channel-item[data-channel="${id}"]`)

describe('the feedback page', () => {
  it('offers three channels in the page’s language', async () => {
    const page = await openFeedback({ language: 'en-US' })
    await expect(page.locator('.feedback-panel-title').textContent()).resolves.toBe("Let's make Tessellar Studio better")
    await expect(page.locator('.feedback-channel-label').allTextContents()).resolves.toEqual(['GitHub Lab', 'X', 'Email'])
    await expect(page.locator('.feedback-channel-hint').allTextContents()).resolves.toEqual([
      'Submit issue reports or join architecture discussions',
      'Follow updates and join the conversation',
      'Send exception details, log attachments, and diagnostic screenshots',
    ])
  })

  it('switches its texts with its language', async () => {
    const page = await openFeedback({ language: 'fr-FR' })
    await expect(page.locator('.feedback-panel-title').textContent()).resolves.toBe('Améliorons Tessellar Studio ensemble')
    await expect(page.locator('.feedback-channel-label').allTextContents()).resolves.toEqual(['Laboratoire GitHub', 'X', 'E-mail'])
  })

  it('opens a channel in a new tab without opener in the preview', async () => {
    const page = await openFeedback({ language: 'en-US' })
    await channel(page, 'x').click()
    await channel(page, 'email').click()
    const opened = await page.evaluate(() => (window as unknown as { __opened: unknown[][] }).__opened)
    expect(opened).toEqual([
      [expect.stringMatching(/^https:\/\/x\.com\//), '_blank', 'noopener,noreferrer'],
      [expect.stringMatching(/^mailto:/), '_blank', 'noopener,noreferrer'],
    ])
  })

  it('opens a channel with the system’s application inside the shell', async () => {
    const page = await openFeedback({ language: 'en-US', shell: { 'plugin:opener|open_url': [{ value: null }] } })
    await channel(page, 'github').click()
    await channel(page, 'email').click()
    await expect.poll(async () => (await callsOf(page, 'plugin:opener|open_url')).map((call) => call.url))
      .toEqual([expect.stringMatching(/^https:\/\/github\.com\//), 'mailto:feedback@tessellar.studio'])
    expect(await page.locator('.link-address').count()).toBe(0)
  })

  it.each([
    ['no mail program', 'email', 'no application opens mailto addresses', 'No mail program is set up on this computer. Write to this address from the mail you use:', 'feedback@tessellar.studio'],
    ['no browser', 'x', 'no application opens https addresses', 'No web browser is set up on this computer to open this link. Copy the address into a browser:', 'https://x.com/tessellarstudio'],
    ['a browser that does not start', 'github', 'Failed to execute child process “firefox” (No such file or directory)',
      'The link could not be opened (Failed to execute child process “firefox” (No such file or directory)). The address:', 'https://github.com/tessellar-studio/tessellar-studio'],
  ])('with %s, says so and offers the address to copy; the core’s log has it', async (_case, id, refusal, sentence, address) => {
    const page = await openFeedback({ language: 'en-US', shell: { 'plugin:opener|open_url': [{ error: refusal }] } })
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(harness.feedbackUrl).origin })
    await channel(page, id).click()
    const notice = page.locator('.link-address')
    await notice.getByText(sentence, { exact: true }).waitFor()
    await expect(notice.getByRole('textbox', { name: 'Address' }).inputValue()).resolves.toBe(address)
    await notice.getByRole('button', { name: 'Copy' }).click()
    await notice.getByRole('button', { name: 'Copied' }).waitFor()
    await expect(page.evaluate(() => navigator.clipboard.readText())).resolves.toBe(address)
    const [report] = await callsOf(page, 'report_frontend_error')
    expect(report.payload).toMatchObject({ source: 'feedback', message: refusal })
  })

  it('shows the address in the page’s language', async () => {
    const page = await openFeedback({ language: 'fr-FR', shell: { 'plugin:opener|open_url': [{ error: 'no application opens mailto addresses' }] } })
    await channel(page, 'email').click()
    await page.locator('.link-address').getByText('Aucun programme de messagerie n’est configuré sur cet ordinateur.', { exact: false }).waitFor()
    await page.locator('.link-address').getByRole('button', { name: 'Copier' }).waitFor()
  })

  it('works each channel from the keyboard', async () => {
    const page = await openFeedback({ language: 'en-US' })
    await page.keyboard.press('Tab')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Tab')
    await page.keyboard.press('Space')
    const opened = await page.evaluate(() => (window as unknown as { __opened: unknown[][] }).__opened.map((args) => args[0]))
    expect(opened).toEqual([expect.stringMatching(/github\.com/), expect.stringMatching(/x\.com/)])
  })
})
