import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import WindowControls from '../../../../src/views/window/windows-window-controls.vue'
import { installFakeShell, removeFakeShell, type Responder } from '../../support/fake-shell'

afterEach(() => {
  removeFakeShell()
  vi.restoreAllMocks()
})

function controls(responders: Record<string, Responder>) {
  const shell = installFakeShell(responders, { windowLabel: 'settings' })
  const wrapper = mount(WindowControls)
  const button = (label: string) => wrapper.find(`button[aria-label="${label}"]`)
  return { shell, wrapper, button }
}

describe('window controls', () => {
  it('follows the maximised state after a toggle and after a resize', async () => {
    let maximized = false
    const { shell, wrapper, button } = controls({
      'plugin:window|is_maximized': () => maximized,
      'plugin:window|toggle_maximize': () => {
        maximized = !maximized
        return null
      },
    })
    await flushPromises()
    await button('Maximize').trigger('click')
    await flushPromises()
    expect(button('Restore').exists()).toBe(true)
    expect(shell.callsOf('plugin:window|toggle_maximize')).toEqual([{ label: 'settings' }])

    maximized = false
    shell.deliver('window://resized/settings', {})
    await flushPromises()
    expect(button('Maximize').exists()).toBe(true)
    wrapper.unmount()
    expect(shell.listenerCount('window://resized/settings')).toBe(0)
  })

  it.each([
    ['Minimize', '[window-controls] minimize failed:'],
    ['Maximize', '[window-controls] toggleMaximize failed:'],
    ['Close', '[window-controls] close failed:'],
  ])('writes a failed %s to the console', async (label, text) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { wrapper, button } = controls({ 'plugin:window|is_maximized': () => false })
    await flushPromises()
    await button(label).trigger('click')
    await flushPromises()
    expect(consoleError).toHaveBeenCalledWith(text, expect.anything())
    wrapper.unmount()
  })
})
