import { saveAndAnnounce } from '../settings/save-and-announce'
import { applyDocumentTheme, systemColorScheme } from './document-theme'

/** What a view does when the user picks a theme: apply it here at once, save it, announce it. */
export function pickTheme(preference: string, logTag: string): Promise<void> {
  const systemTheme = systemColorScheme()
  const resolvedTheme = preference === 'light' || preference === 'dark' ? preference : systemTheme
  applyDocumentTheme(resolvedTheme)
  return saveAndAnnounce('theme', { theme: preference }, 'app-theme-changed', { preference, systemTheme, resolvedTheme }, logTag)
}
