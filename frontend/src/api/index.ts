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
export const api = { app, logs, settings, tasks, welcome, conda, templates, gee, bundles, events: { on, announce } }

export type * from './app'
export type * from './bundles'
export type * from './conda'
export type * from './events'
export type * from './gee'
export type * from './settings'
export type * from './tasks'
export type * from './templates'
export type * from './welcome'
