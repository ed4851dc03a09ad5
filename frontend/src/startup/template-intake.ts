import { normaliseTemplatePaths } from './template-paths'
import type { AppTimings } from './timings'

export interface TemplateIntakeHost {
  /** null while start-up has not decided; then whether the welcome flow is finished. */
  welcomeDone(): boolean | null
  showImportHint(): void
  openInWorkspace(path: string): Promise<void>
  nextRender(): Promise<void>
}

/**
 * Takes template files opened from the file manager to the workspace. Only the first path
 * of a delivery counts; the path the workspace is still opening, and the same path again
 * within the repeat window, are dropped, so a file that arrives both as an event and through
 * the drain is imported once however long its import waits on the user.
 */
export function createTemplateIntake(host: TemplateIntakeHost, timings: AppTimings, now: () => number = () => Date.now()) {
  let lastPath: string | null = null
  let lastAt = 0
  let opening: string | null = null

  async function handle(payload: unknown): Promise<void> {
    const [path] = normaliseTemplatePaths(payload)
    if (path === undefined) return
    if (host.welcomeDone() === null) {
      setTimeout(() => void handle([path]), timings.earlyPathRetryMs)
      return
    }
    if (path === opening) return
    const at = now()
    if (path === lastPath && at - lastAt < timings.repeatPathWindowMs) return
    lastPath = path
    lastAt = at
    if (!host.welcomeDone()) {
      host.showImportHint()
      return
    }
    opening = path
    try {
      await host.nextRender()
      await host.openInWorkspace(path)
    } catch (error) {
      console.error('[App] openAndImportVqt failed:', error)
    } finally {
      if (opening === path) opening = null
    }
  }

  return { handle }
}
