import { computed, onMounted, ref } from 'vue'
import { api } from '../api'
import { browserLanguage, isLanguageCode } from '../i18n/languages'
import { catalogueFor, textAt } from '../i18n/text-tables'
import { isInsideShell } from '../shell/shell'
import { useWindowLanguage } from './language'

/**
 * The text record of a view: the window's language; while that is not yet known, inside the
 * shell the stored language, else the browser's. The whole record swaps with the language.
 */
export function useViewTexts() {
  const language = useWindowLanguage()
  const stored = ref<string | null>(null)
  const fallback = browserLanguage()
  const code = computed(() => language.value || stored.value || fallback)
  const texts = computed(() => catalogueFor(code.value))
  const text = (path: string, fallbackText = '') => textAt(texts.value, path) ?? fallbackText

  onMounted(async () => {
    if (language.value || !isInsideShell()) return
    try {
      const saved = (await api.settings.get())?.language
      if (isLanguageCode(saved)) stored.value = saved
    } catch (error) {
      console.error('[texts] read stored language failed:', error)
    }
  })

  return { code, texts, text }
}
