import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { pickLanguage } from '../../../src/settings/language-choice'
import { pickTheme } from '../../../src/settings/theme-choice'
import { installFakeShell, refusal, removeFakeShell, type Responder } from '../support/fake-shell'
import { matchMediaQueries } from '../support/media-queries'

function colourScheme(dark: boolean) {
  matchMediaQueries(dark ? ['(prefers-color-scheme: dark)'] : [])
}

const ok: Record<string, Responder> = {
  patch_settings: () => ({}),
  'plugin:event|emit': () => null,
  report_frontend_error: () => null,
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  removeFakeShell()
  vi.restoreAllMocks()
  document.documentElement.removeAttribute('data-theme')
})

describe('a theme picked by the user', () => {
  it.each([
    ['dark on a light system', 'dark', false, 'dark'],
    ['light on a dark system', 'light', true, 'light'],
    ['system on a dark system', 'system', true, 'dark'],
    ['system on a light system', 'system', false, 'light'],
  ])('%s: applied here, saved, then announced', async (_case, preference, systemDark, resolved) => {
    colourScheme(systemDark)
    const shell = installFakeShell(ok)
    const done = pickTheme(preference, 'top-bar')
    expect(document.documentElement.getAttribute('data-theme')).toBe(resolved === 'dark' ? 'dark' : null)
    await expect(done).resolves.toBe(true)
    expect(shell.invoke.mock.calls.map(([cmd, args]) => [cmd, args])).toEqual([
      ['patch_settings', { patch: { theme: preference } }],
      ['plugin:event|emit', {
        event: 'app-theme-changed',
        payload: { preference, systemTheme: systemDark ? 'dark' : 'light', resolvedTheme: resolved },
      }],
    ])
  })

  it('is not announced when the save fails', async () => {
    colourScheme(false)
    const shell = installFakeShell({ ...ok, patch_settings: refusal('CONFIG_PARSE_FAILED', 'disk full') })
    await expect(pickTheme('dark', 'settings')).resolves.toBe(false)
    await flushPromises()
    expect(shell.callsOf('plugin:event|emit')).toEqual([])
    expect(console.error).toHaveBeenCalledWith('[settings] patch theme failed:', { success: false, code: 'CONFIG_PARSE_FAILED', message: 'disk full' })
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
  })

  it('is only applied locally in the preview', async () => {
    colourScheme(true)
    await pickTheme('system', 'App')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(console.error).not.toHaveBeenCalled()
  })
})

describe('a language picked by the user', () => {
  it('is saved, then announced as the bare code', async () => {
    const shell = installFakeShell(ok)
    await pickLanguage('es-ES', 'top-bar')
    expect(shell.invoke.mock.calls.map(([cmd, args]) => [cmd, args])).toEqual([
      ['patch_settings', { patch: { language: 'es-ES' } }],
      ['plugin:event|emit', { event: 'app-language-changed', payload: 'es-ES' }],
    ])
  })

  it('writes a failed announcement to the console', async () => {
    const failure = { success: false, code: 'INTERNAL_ERROR', message: 'not granted' }
    installFakeShell({ ...ok, 'plugin:event|emit': () => { throw failure } })
    // The save held: only the announcement is lost.
    await expect(pickLanguage('fr-FR', 'top-bar')).resolves.toBe(true)
    expect(console.error).toHaveBeenCalledWith('[top-bar] broadcast language failed:', failure)
  })
})
