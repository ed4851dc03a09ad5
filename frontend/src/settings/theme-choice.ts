import type { ThemeChangedPayload } from '../api'
import { saveAndAnnounce } from './save-and-announce'
import { applyDocumentTheme, systemColorScheme } from '../theme/document-theme'

/** Applies a preference to this page at once: "light" and "dark" as chosen, anything else from the colour scheme. */
export function applyThemePreference(preference: string): ThemeChangedPayload {
  const systemTheme = systemColorScheme()
  const resolvedTheme = preference === 'light' || preference === 'dark' ? preference : systemTheme
  applyDocumentTheme(resolvedTheme)
  return { preference, systemTheme, resolvedTheme }
}

/** What a view does when the user picks a theme: apply it here, save it, announce it; false when the save failed. */
export function pickTheme(preference: string, logTag: string): Promise<boolean> {
  return saveAndAnnounce('theme', { theme: preference }, 'app-theme-changed', applyThemePreference(preference), logTag)
}
