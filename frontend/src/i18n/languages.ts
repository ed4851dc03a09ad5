export const LANGUAGE_CODES = ['zh-CN', 'en-US', 'zh-HK', 'es-ES', 'fr-FR'] as const
export type LanguageCode = (typeof LANGUAGE_CODES)[number]

export const FALLBACK_LANGUAGE: LanguageCode = 'zh-CN'
export const WELCOME_LANGUAGE: LanguageCode = 'en-US'

/** Language menus list the five in this order, each under its own name. */
export const LANGUAGE_MENU: readonly { code: LanguageCode; label: string }[] = [
  { code: 'en-US', label: 'English' },
  { code: 'es-ES', label: 'Español' },
  { code: 'fr-FR', label: 'Français' },
  { code: 'zh-HK', label: '繁體中文' },
  { code: 'zh-CN', label: '简体中文' },
]

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === 'string' && (LANGUAGE_CODES as readonly string[]).includes(value)
}

/** A code arriving from outside: trimmed and one of the five, else the fallback. */
export function checkLanguage(candidate: unknown, fallback: LanguageCode = FALLBACK_LANGUAGE): LanguageCode {
  const trimmed = typeof candidate === 'string' ? candidate.trim() : ''
  return isLanguageCode(trimmed) ? trimmed : fallback
}

export function languageLabel(code: string): string {
  return LANGUAGE_MENU.find((entry) => entry.code === code)?.label ?? code
}

function startsWithTag(value: string, tag: string): boolean {
  return value === tag || value.startsWith(`${tag}-`)
}

function mapBrowserTag(tag: string): LanguageCode | null {
  const value = tag.toLowerCase().replace(/_/g, '-')
  if (['zh-hant', 'zh-tw', 'zh-hk', 'zh-mo'].some((t) => startsWithTag(value, t))) return 'zh-HK'
  if (startsWithTag(value, 'zh')) return 'zh-CN'
  if (startsWithTag(value, 'en')) return 'en-US'
  if (startsWithTag(value, 'es')) return 'es-ES'
  if (startsWithTag(value, 'fr')) return 'fr-FR'
  return null
}

/** The first of the web view's preferred languages that maps to one of the five. */
export function browserLanguage(
  preferences: { languages?: readonly string[]; language?: string } = navigator,
): LanguageCode {
  for (const tag of [...(preferences.languages ?? []), preferences.language ?? '']) {
    if (!tag) continue
    const code = mapBrowserTag(tag)
    if (code) return code
  }
  return FALLBACK_LANGUAGE
}

/** Writes the page language; an empty code leaves it unchanged. */
export function setPageLanguage(code: string | null | undefined): void {
  const trimmed = (code ?? '').trim()
  if (trimmed !== '') document.documentElement.setAttribute('lang', trimmed)
}
