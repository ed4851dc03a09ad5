import { app } from './app'
import { bundles } from './bundles'
import { conda } from './conda'
import { announce, on } from './events'
import { gee } from './gee'
import { logs } from './logs'
import { settings } from './settings'
import { tasks } from './tasks'
import { templates } from './templates'
import { welcome } from './welcome'

/**
 * The core's commands by domain, each with its typed record and answer. A call goes through
 * `callCommand`: a refused command is reported to the core's log (no toast) and thrown.
 */
export const shellApi = { app, logs, settings, tasks, welcome, conda, templates, gee, bundles, events: { on, announce } }

/** What either implementation offers: the shell's commands, or the preview's own answers to them. */
export type Api = typeof shellApi
