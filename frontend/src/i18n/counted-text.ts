import { FALLBACK_LANGUAGE, isLanguageCode } from './languages'
import { fillPlaceholders } from './text-tables'

/** A text about a count: `one` where the language has a singular, `other` for every count. */
export interface CountedText {
  one?: string
  other: string
}

/** The form of `text` that `language` takes for `count`, with `{count}` filled in. */
export function countedText(text: CountedText, language: unknown, count: number): string {
  const form = new Intl.PluralRules(isLanguageCode(language) ? language : FALLBACK_LANGUAGE).select(count)
  return fillPlaceholders((form === 'one' ? text.one : undefined) ?? text.other, { count })
}
