import { saveAndAnnounce } from '../settings/save-and-announce'

/** What a view does when the user picks a language: save it, then tell every window. */
export function pickLanguage(code: string, logTag: string): Promise<void> {
  return saveAndAnnounce('language', { language: code }, 'app-language-changed', code, logTag)
}
