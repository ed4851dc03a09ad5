import { WELCOME_LANGUAGE } from '../../i18n/languages'
import { catalogueFor, textAt, welcomeTableFor } from '../../i18n/text-tables'

/** The welcome flow always speaks en-US, whatever the application's language. */
export const welcomeTable = welcomeTableFor(WELCOME_LANGUAGE)

/** A text of the welcome table by key path; the fallback when it is missing. */
export function welcomeText(path: string, fallback = ''): string {
  return textAt(welcomeTable, path) ?? fallback
}

/** A text of the main catalogue in the welcome flow's language, for what the flow shares with other views. */
export function welcomeSharedText(path: string): string {
  return textAt(catalogueFor(WELCOME_LANGUAGE), path) ?? ''
}
