import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { build } from 'vite'
import type { TestProject } from 'vitest/node'

const root = resolve(import.meta.dirname, '../../..')
export const WORKSPACE_FIXTURE = 'tests/browser/fixtures/workspace.html'
export const FEEDBACK_FIXTURE = 'tests/browser/fixtures/feedback.html'

declare module 'vitest' {
  export interface ProvidedContext {
    /** The folder of this run's build of the page and its fixtures. */
    pageDist: string
  }
}

/**
 * Builds the page and its fixtures once for every page test file, always from the current
 * sources: a left-over dist/ would test old code.
 */
export default async function buildPage(project: TestProject): Promise<() => Promise<void>> {
  const dist = await mkdtemp(join(tmpdir(), 'tessellar-page-'))
  await build({
    root,
    logLevel: 'warn',
    build: {
      outDir: dist,
      emptyOutDir: true,
      rollupOptions: {
        input: { index: join(root, 'index.html'), workspace: join(root, WORKSPACE_FIXTURE), feedback: join(root, FEEDBACK_FIXTURE) },
      },
    },
  })
  project.provide('pageDist', dist)
  return async () => rm(dist, { recursive: true, force: true })
}
