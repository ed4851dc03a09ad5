import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, refusal, removeFakeShell, type Responder } from '../../support/fake-shell'

async function mountToast(responders: Record<string, Responder> | null) {
  vi.resetModules()
  const shell = responders ? installFakeShell({ report_frontend_error: () => null, ...responders }) : null
  const reporting = await import('../../../../src/bridge/error-reporting')
  const ErrorToast = (await import('../../../../src/views/window/error.vue')).default
  const wrapper = mount(ErrorToast, { attachTo: document.body })
  const raise = async (message = 'boom') => {
    reporting.reportError({ source: 'window', message })
    await flushPromises()
  }
  const toast = () => document.body.querySelector('.error-toast')
  return { shell, reporting, wrapper, raise, toast }
}

afterEach(() => {
  removeFakeShell()
  document.body.innerHTML = ''
})

describe('error toast', () => {
  it.each([
    ['the stored language', { get_settings: () => ({ language: 'fr-FR' }) }, 'Tessellar Studio a rencontré un petit contretemps', 'Fermer'],
    ['zh-CN for an unknown stored language', { get_settings: () => ({ language: 'de-DE' }) }, 'Tessellar Studio 似乎遇到了一个小插曲', '关闭'],
    ['zh-CN when the settings fail', { get_settings: refusal('CONFIG_PARSE_FAILED', 'bad') }, 'Tessellar Studio 似乎遇到了一个小插曲', '关闭'],
    ['zh-CN outside the shell', null, 'Tessellar Studio 似乎遇到了一个小插曲', '关闭'],
  ])('reads %s', async (_case, responders, title, close) => {
    const { raise, toast, wrapper } = await mountToast(responders)
    await raise()
    expect(toast()?.querySelector('.error-title')?.textContent?.trim()).toBe(title)
    expect(toast()?.querySelector('.error-close')?.getAttribute('aria-label')).toBe(close)
    wrapper.unmount()
  })

  it('reads the stored language for an error raised before it was mounted', async () => {
    vi.resetModules()
    installFakeShell({ report_frontend_error: () => null, get_settings: () => ({ language: 'fr-FR' }) })
    const reporting = await import('../../../../src/bridge/error-reporting')
    reporting.reportError({ source: 'window', message: 'early' })
    const ErrorToast = (await import('../../../../src/views/window/error.vue')).default
    const wrapper = mount(ErrorToast, { attachTo: document.body })
    await flushPromises()
    expect(document.body.querySelector('.error-toast .error-title')?.textContent?.trim()).toBe('Tessellar Studio a rencontré un petit contretemps')
    wrapper.unmount()
  })

  it('reports a failing settings read without a toast of its own', async () => {
    const { shell, raise, reporting, wrapper } = await mountToast({ get_settings: refusal('CONFIG_PARSE_FAILED', 'bad') })
    await raise('first')
    expect(reporting.toastState.record).toMatchObject({ id: 1, message: 'first' })
    expect(shell!.callsOf('report_frontend_error').map((a) => (a.payload as { source: string }).source)).toEqual(['window', 'invoke'])
    wrapper.unmount()
  })

  it('keeps its texts for newer errors while visible, hides on close and under suppression', async () => {
    let language = 'es-ES'
    const { shell, raise, reporting, toast, wrapper } = await mountToast({ get_settings: () => ({ language }) })
    await raise('one')
    language = 'fr-FR'
    await raise('two')
    expect(toast()?.querySelector('.error-title')?.textContent?.trim()).toBe('Tessellar Studio ha tenido un contratiempo')
    expect(shell!.callsOf('get_settings')).toHaveLength(1)

    ;(toast()?.querySelector('.error-close') as HTMLButtonElement).click()
    await flushPromises()
    expect(reporting.toastState.record).toBeNull()

    await raise('three')
    expect(toast()?.querySelector('.error-title')?.textContent?.trim()).toBe('Tessellar Studio a rencontré un petit contretemps')
    reporting.setToastSuppressed(true)
    await flushPromises()
    await raise('four')
    expect(reporting.toastState.record).toBeNull()
    wrapper.unmount()
  })

  it('never shows the error text itself', async () => {
    const { raise, toast, wrapper } = await mountToast({ get_settings: () => ({ language: 'en-US' }) })
    await raise('<b>secret detail</b>')
    expect(toast()?.textContent).not.toContain('secret detail')
    wrapper.unmount()
  })
})
