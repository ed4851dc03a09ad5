import { ref } from 'vue'
import type { LanguageCode } from '../i18n/languages'
import { perWindow } from './per-window'

/**
 * The language this window's views show: none until the window's root has resolved it, then
 * the user's choice here or the one another window announces.
 */
export const useWindowLanguage = perWindow(() => ref<LanguageCode | null>(null))
