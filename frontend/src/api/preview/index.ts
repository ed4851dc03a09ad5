import { shellApi, type Api } from '../shell'
import { previewBundles } from './bundles'
import { previewConda } from './conda'
import { previewEvents } from './events'
import { previewGee } from './gee'
import { previewSettings } from './settings'
import { previewTemplates } from './templates'
import { previewWelcome } from './welcome'

/**
 * The page in a plain browser, with no core behind it: the calls the preview answers itself,
 * from its samples or locally. Every other call stays the shell's and fails here as it always
 * has, having no bridge to go through.
 */
export const previewApi: Api = {
  ...shellApi,
  settings: { ...shellApi.settings, ...previewSettings },
  welcome: { ...shellApi.welcome, ...previewWelcome },
  conda: { ...shellApi.conda, ...previewConda },
  templates: { ...shellApi.templates, ...previewTemplates },
  gee: { ...shellApi.gee, ...previewGee },
  bundles: { ...shellApi.bundles, ...previewBundles },
  events: previewEvents,
}
