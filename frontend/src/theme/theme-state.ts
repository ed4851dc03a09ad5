import { onBeforeUnmount, onMounted, ref } from 'vue'
import { api } from '../api'
import type { Unlisten } from '../shell/shell'
import { applyDocumentTheme, DARK_SCHEME_QUERY, noteDesktopScheme } from './document-theme'

export interface ThemeSnapshot {
  preference?: string | null
  systemTheme?: string | null
  resolvedTheme?: string | null
}

export interface StartupContext {
  version: string
  language: string
  welcomeCompleted: boolean
}

function messageOf(error: unknown): string {
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message)
  return String(error)
}

/** The theme of one window; the root view creates it and drives its start. */
export function useThemeState() {
  const themePreference = ref('system')
  const systemTheme = ref('light')
  const resolvedTheme = ref('light')
  const themeError = ref('')
  let unlistenTheme: Unlisten | null = null

  function applySnapshot(snapshot: ThemeSnapshot | null | undefined): void {
    const { preference, systemTheme: system, resolvedTheme: resolved } = snapshot ?? {}
    if (preference) themePreference.value = preference
    if (system) {
      systemTheme.value = system
      noteDesktopScheme(system)
    }
    if (resolved) {
      resolvedTheme.value = resolved
      applyDocumentTheme(resolved)
    }
  }

  async function initTheme(): Promise<StartupContext | null> {
    themeError.value = ''
    try {
      const context = await api.app.getStartupContext()
      applySnapshot({ preference: context.theme, systemTheme: context.systemTheme, resolvedTheme: context.resolvedTheme })
      return {
        version: context.version ?? '',
        language: context.language ?? '',
        welcomeCompleted: Boolean(context.welcomeCompleted),
      }
    } catch (error) {
      themeError.value = `主题初始化失败: ${messageOf(error)}`
      return null
    }
  }

  async function startListening(): Promise<void> {
    try {
      unlistenTheme = await api.events.on('app-theme-changed', applySnapshot)
    } catch (error) {
      console.warn('监听 app-theme-changed 失败:', error)
    }
  }

  function stopListening(): void {
    unlistenTheme?.()
    unlistenTheme = null
  }

  const schemeQuery = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_SCHEME_QUERY) : null
  function followScheme(event: MediaQueryListEvent): void {
    if (themePreference.value !== 'system') return
    const theme = event.matches ? 'dark' : 'light'
    systemTheme.value = theme
    noteDesktopScheme(theme)
    resolvedTheme.value = theme
    applyDocumentTheme(theme)
  }

  onMounted(() => schemeQuery?.addEventListener('change', followScheme))
  onBeforeUnmount(() => {
    schemeQuery?.removeEventListener('change', followScheme)
    stopListening()
  })

  return { themePreference, systemTheme, resolvedTheme, themeError, initTheme, startListening, stopListening, applyDocumentTheme, applySnapshot }
}

export type ThemeState = ReturnType<typeof useThemeState>
