import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import { useThemeState, type ThemeState } from '../../../src/theme/theme-state'
import { installFakeShell, refusal, removeFakeShell, type Responder } from '../support/fake-shell'

function withThemeState(responders: Record<string, Responder>) {
  installFakeShell({ report_frontend_error: () => null, ...responders })
  let state!: ThemeState
  const wrapper = mount(defineComponent({ setup: () => ((state = useThemeState()), () => h('div')) }))
  return { state, wrapper }
}

afterEach(() => {
  removeFakeShell()
  document.documentElement.removeAttribute('data-theme')
})

describe('theme state', () => {
  it('takes the start-up context and returns what the root view needs', async () => {
    const { state, wrapper } = withThemeState({
      get_startup_context: () => ({ version: '1.0', theme: 'dark', systemTheme: 'light', resolvedTheme: 'dark', language: 'zh-HK' }),
    })
    await expect(state.initTheme()).resolves.toEqual({ version: '1.0', language: 'zh-HK', welcomeCompleted: false })
    expect([state.themePreference.value, state.systemTheme.value, state.resolvedTheme.value]).toEqual(['dark', 'light', 'dark'])
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    wrapper.unmount()
  })

  it('keeps its initial values and records the failure', async () => {
    const { state, wrapper } = withThemeState({ get_startup_context: refusal('INTERNAL_ERROR', 'context down') })
    await expect(state.initTheme()).resolves.toBeNull()
    expect(state.themeError.value).toBe('主题初始化失败: context down')
    expect([state.themePreference.value, state.resolvedTheme.value]).toEqual(['system', 'light'])
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false)
    wrapper.unmount()
  })

  it.each([
    [{ preference: 'light', systemTheme: 'dark', resolvedTheme: 'light' }, ['light', 'dark', 'light'], null],
    [{ resolvedTheme: 'sepia' }, ['system', 'light', 'sepia'], 'sepia'],
    [{ preference: '', systemTheme: '', resolvedTheme: '' }, ['system', 'light', 'light'], null],
    [null, ['system', 'light', 'light'], null],
  ])('applies the snapshot %j', async (snapshot, values, dataTheme) => {
    const { state, wrapper } = withThemeState({})
    state.applySnapshot(snapshot)
    await flushPromises()
    expect([state.themePreference.value, state.systemTheme.value, state.resolvedTheme.value]).toEqual(values)
    expect(document.documentElement.getAttribute('data-theme')).toBe(dataTheme)
    wrapper.unmount()
  })
})
