import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h } from 'vue'
import { installFakeShell, removeFakeShell } from '../support/fake-shell'

async function load() {
  vi.resetModules()
  const handlers = await import('../../../src/bridge/global-handlers')
  const reporting = await import('../../../src/bridge/error-reporting')
  return { ...handlers, ...reporting }
}

const image = Object.assign(document.createElement('img'), { src: 'http://127.0.0.1/missing.png' })

describe('windowErrorReport', () => {
  it.each([
    ['a script error', { message: 'Uncaught boom', filename: 'app://x/app.js', lineno: 3, colno: 9 }, null,
      { source: 'window', message: 'Uncaught boom', url: 'app://x/app.js', line: 3, col: 9 }],
    ['zero positions', { message: 'm', lineno: 0, colno: 0 }, null, { message: 'm', line: undefined, col: undefined }],
    ['a failed resource', {}, image, { message: 'Resource error: http://127.0.0.1/missing.png' }],
    ['nothing known', {}, document.createElement('div'), { message: 'Unknown window error', url: window.location.href }],
  ])('%s', async (_case, init, target, expected) => {
    const { windowErrorReport } = await load()
    const event = new ErrorEvent('error', init)
    if (target) Object.defineProperty(event, 'target', { value: target })
    expect(windowErrorReport(event)).toMatchObject(expected)
  })
})

describe('installGlobalErrorHandlers', () => {
  afterEach(removeFakeShell)

  it('reports component errors, rejections and window errors with the toast', async () => {
    const shell = installFakeShell({ report_frontend_error: () => null })
    const { installGlobalErrorHandlers, toastState, FRAMEWORK_SOURCE } = await load()
    const failing = defineComponent({
      setup() {
        throw new Error('setup broke')
      },
      render: () => h('div'),
    })
    const app = createApp(failing)
    installGlobalErrorHandlers(app)
    app.mount(document.createElement('div'))

    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: { code: 'IO_EXCEPTION', message: 'disk gone' } }))
    window.dispatchEvent(new ErrorEvent('error', { message: 'Uncaught TypeError: x' }))

    const payloads = shell.callsOf('report_frontend_error').map((args) => args.payload as Record<string, unknown>)
    expect(payloads.map((p) => p.source)).toEqual([FRAMEWORK_SOURCE, 'unhandledrejection', 'window'])
    expect(String(payloads[0].message)).toMatch(/^Error: setup broke\n[\s\S]*\n\[vue\] setup function$/)
    expect(payloads[1]).toMatchObject({ message: '[IO_EXCEPTION] disk gone', stack: null, url: window.location.href })
    expect(payloads[2]).toMatchObject({ message: 'Uncaught TypeError: x' })
    expect(toastState.record).toMatchObject({ id: 3, source: 'window' })
    app.unmount()
  })
})
