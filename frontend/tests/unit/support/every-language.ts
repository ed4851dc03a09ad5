// The page fetches a language's texts when it first shows that language; tests read the
// catalogues directly, so every language is there before a test file runs.
import { LANGUAGE_CODES } from '../../../src/i18n/languages'
import { loadLanguage } from '../../../src/i18n/text-tables'

await Promise.all(LANGUAGE_CODES.map(loadLanguage))
