import { computed, onMounted, ref } from 'vue'
import { api } from '../api'
import { browserLanguage, isLanguageCode } from '../i18n/languages'
import { catalogueFor, textAt } from '../i18n/text-tables'
import { isInsideShell } from '../shell/shell'

/**
 * The text record of a view: its `language` property; while that is empty, inside the shell
 * the stored language, else the browser's. The whole record swaps with the language.
 */
export function useViewTexts(language: () => string | null | undefined) {
  const stored = ref<string | null>(null)
  const fallback = browserLanguage()
  const code = computed(() => language() || stored.value || fallback)
  const texts = computed(() => catalogueFor(code.value))
  const text = (path: string, fallbackText = '') => textAt(texts.value, path) ?? fallbackText

  onMounted(async () => {
    if (language() || !isInsideShell()) return
    try {
      const saved = (await api.settings.get())?.language
      if (isLanguageCode(saved)) stored.value = saved
    } catch (error) {
      console.error('[texts] read stored language failed:', error)
    }
  })

  return { code, texts, text }
}
