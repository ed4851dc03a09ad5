import { saveAndAnnounce } from './save-and-announce'

/** What a view does when the user picks a language: save it, then tell every window; false when the save failed. */
export function pickLanguage(code: string, logTag: string): Promise<boolean> {
  return saveAndAnnounce('language', { language: code }, 'app-language-changed', code, logTag)
}
