import type { Page } from 'playwright-core'
import type { Harness } from './harness'
import { installMockShell, type MockAnswer } from './mock-shell'

export interface MainWindowOptions {
  answers: Record<string, MockAnswer[]>
  language?: string
  theme?: 'light' | 'dark'
  welcomeCompleted?: boolean
  viewport?: { width: number; height: number }
  /** Runs the page on Playwright's clock, moved on by the test. */
  clock?: boolean
}

/** The main window against the scripted shell, without motion, loaded but not yet waited on. */
export async function openMainWindow(harness: Harness, options: MainWindowOptions): Promise<Page> {
  const { answers, language = 'en-US', theme = 'light', welcomeCompleted = true, viewport = { width: 1400, height: 900 } } = options
  const page = await harness.context.newPage()
  page.setDefaultTimeout(8000)
  await page.setViewportSize(viewport)
  await page.emulateMedia({ reducedMotion: 'reduce' })
  await installMockShell(page, {
    windowLabel: 'main',
    settings: { language, theme, welcome_completed: welcomeCompleted },
    answers,
  })
  if (options.clock) await page.clock.install()
  await page.goto(harness.url)
  return page
}
