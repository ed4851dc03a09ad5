import { isInsideShell } from '../shell/shell'
import { previewApi } from './preview'
import { shellApi, type Api } from './shell'

/**
 * The calls of every page, whichever way the page runs: through the shell to the core, or in a
 * plain browser as the preview, which answers with its samples and acts locally.
 *
 * The shell injects its globals before the page's first script and never takes them away, so
 * the implementation is the same for the page's whole life. It is looked up on each use rather
 * than fixed at load, so that a stand-in shell installed after start-up (as unit tests do) is
 * the one that answers.
 */
export const api = Object.defineProperties(
  {} as Api,
  Object.fromEntries((Object.keys(shellApi) as (keyof Api)[]).map((domain) => [
    domain,
    { enumerable: true, get: () => (isInsideShell() ? shellApi : previewApi)[domain] },
  ])),
)

export type { Api } from './shell'
export type * from './app'
export type * from './bundles'
export type * from './conda'
export type * from './events'
export type * from './gee'
export type * from './settings'
export type * from './tasks'
export type * from './templates'
export type * from './welcome'
