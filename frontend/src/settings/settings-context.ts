import { inject, type ComputedRef, type Ref } from 'vue'
import type { UpdateAvailablePayload } from '../api'
import type { LanguageCode } from '../i18n/languages'
import type { TextCatalogue } from '../i18n/text-tables'

export type SettingsTabId = 'general' | 'googleCloud' | 'sync' | 'dataPrivacy' | 'about'
export type SettingsMenuId = 'frequency' | 'language' | 'successSound' | 'failSound' | 'organization'

/** What the settings view's pages share: the window's language and texts, the menus, the host. */
export interface SettingsCore {
  insideShell: boolean
  standalone: boolean
  language: Readonly<Ref<LanguageCode>>
  texts: ComputedRef<TextCatalogue>
  /** A text of the `settings` group, else the fallback. */
  t(key: string, fallback?: string): string
  /** A text anywhere in the catalogue by key path, else the fallback. */
  text(path: string, fallback?: string): string
  themePreference: Ref<string>
  appVersion: Ref<string>
  /** The one open dropdown. */
  openMenu: Ref<SettingsMenuId | null>
  /** The first load has ended: changes from now on are the user's and are saved. */
  loaded: Ref<boolean>
  applyLanguage(code: string): void
  host: {
    themePreference(value: string): void
    updateAvailable(update: UpdateAvailablePayload): void
  }
}

/** The key under which the settings view hands its state and handlers to its pages. */
export const SETTINGS_CONTEXT_KEY = 'tessellar-settings-ctx'

/** Waits until the page has drawn what was just set (a busy block) before the work starts. */
export async function afterPaint(nextRender: () => Promise<void>): Promise<void> {
  await nextRender()
  for (let frame = 0; frame < 2; frame += 1) await new Promise((done) => requestAnimationFrame(() => done(null)))
}

export function injectSettingsContext<T>(): T {
  const context = inject<T>(SETTINGS_CONTEXT_KEY)
  if (!context) throw new Error('a settings page outside the settings view')
  return context
}
