import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import App from '../../src/App.vue'
import { useEnvironmentScan } from '../../src/composables/environments'
import { useGeeProjects } from '../../src/composables/gee-projects'
import { useWindowLanguage } from '../../src/composables/language'
import { APP_TIMINGS } from '../../src/startup/timings'
import { installFakeShell, refusal, removeFakeShell, type Responder } from './support/fake-shell'
import { matchMediaQueries } from './support/media-queries'
import './support/fetched-parts'

function context(overrides: Record<string, unknown> = {}) {
  return () => ({ version: '0.4.1-beta.1', theme: 'system', systemTheme: 'light', resolvedTheme: 'light', language: 'en-US', welcomeCompleted: true, ...overrides })
}

const baseResponders = (extra: Record<string, Responder> = {}): Record<string, Responder> => ({
  get_startup_context: context(),
  get_settings: () => ({ language: 'en-US' }),
  take_pending_open_vqt_paths: () => [],
  patch_settings: () => ({}),
  report_frontend_error: () => null,
  'plugin:window|set_min_size': () => null,
  ...extra,
})

let wrapper: VueWrapper | null = null

// The workspace has tests of its own; here it only records what the root hands it, and what
// the root asks of its pages' stores.
const dashboardCalls: string[] = []
const DashboardStub = defineComponent({
  props: { themePreference: { type: String, default: '' } },
  setup(props, { expose }) {
    expose({ openAndImportVqt: (path: string) => void dashboardCalls.push(`import ${path}`) })
    useEnvironmentScan().attach({ rescan: async () => void dashboardCalls.push('rescan') })
    useGeeProjects().attach({
      detect: async (options) => void dashboardCalls.push(`detect ${JSON.stringify(options)}`),
      loadProjects: async () => void dashboardCalls.push('loadProjects'),
    })
    return () => h('div', { class: 'dashboard-stub', 'data-theme-preference': props.themePreference })
  },
})

async function start(responders: Record<string, Responder>, windowLabel = 'main') {
  const shell = installFakeShell(responders, { windowLabel })
  wrapper = mount(App, { attachTo: document.body, global: { stubs: { Dashboard: DashboardStub } } })
  await flushPromises()
  return shell
}

function reducedMotion(reduced: boolean) {
  matchMediaQueries(reduced ? ['(prefers-reduced-motion: reduce)'] : [])
}

const lang = () => document.documentElement.getAttribute('lang')
const welcomePanel = () => wrapper!.find('.app-panel--welcome')
const dashboardPanel = () => wrapper!.find('.app-panel--dashboard')

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  // Each test is a new window: none has a language before its root resolves one.
  useWindowLanguage().value = null
  dashboardCalls.length = 0
  wrapper?.unmount()
  wrapper = null
  removeFakeShell()
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.documentElement.removeAttribute('data-theme')
})

describe('start-up of the main window', () => {
  it('runs a first run in en-US whatever the stored language', async () => {
    const shell = await start(baseResponders({ get_startup_context: context({ welcomeCompleted: false, language: 'fr-FR' }) }))
    expect(lang()).toBe('en-US')
    expect(welcomePanel().exists()).toBe(true)
    expect(dashboardPanel().attributes('aria-hidden')).toBe('true')
    expect(shell.callsOf('get_settings')).toEqual([])
  })

  it('subscribes theme, language and template files in that order, then drains', async () => {
    const shell = await start(baseResponders())
    expect(shell.listen.mock.calls.map(([event]) => event).filter((event) => event !== 'app-quit-requested'))
      .toEqual(['app-theme-changed', 'app-language-changed', 'tessellar-open-vqt'])
    // The question asked when the window is closed while tasks run.
    expect(shell.listen.mock.calls.map(([event]) => event)).toContain('app-quit-requested')
    const order = shell.invoke.mock.calls.map(([cmd]) => cmd)
    expect(order.indexOf('take_pending_open_vqt_paths')).toBeGreaterThan(order.indexOf('get_startup_context'))
    expect(dashboardPanel().classes()).toContain('app-panel--dashboard-ready')
    expect(shell.callsOf('plugin:window|set_min_size')).toEqual([{ label: 'main', value: { width: 1200, height: 720 } }])
  })

  it.each([
    ['a stored code, trimmed', ' fr-FR ', baseResponders().get_settings, 'fr-FR', 0],
    ['an unknown code, resolved from the settings', 'de-DE', () => ({ language: 'es-ES' }), 'es-ES', 1],
    ['an unknown code in the settings too', 'de-DE', () => ({ language: 'FR-fr' }), 'zh-CN', 1],
    ['failing settings', '', refusal('CONFIG_PARSE_FAILED', 'broken'), 'zh-CN', 1],
  ])('after the first run takes %s', async (_case, stored, settings, expected, settingsReads) => {
    const shell = await start(baseResponders({ get_startup_context: context({ language: stored }), get_settings: settings }))
    expect(lang()).toBe(expected)
    expect(shell.callsOf('get_settings')).toHaveLength(settingsReads)
  })

  it('opens the workspace without the welcome flow when the start-up context fails', async () => {
    const shell = await start(baseResponders({ get_startup_context: refusal('INTERNAL_ERROR', 'no context'), get_settings: () => ({ language: 'zh-HK' }) }))
    expect(console.error).toHaveBeenCalledWith('主题初始化失败: no context')
    expect(welcomePanel().exists()).toBe(false)
    expect(dashboardPanel().classes()).toContain('app-panel--dashboard-ready')
    expect(lang()).toBe('zh-HK')
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false)
    expect(shell.callsOf('take_pending_open_vqt_paths')).toHaveLength(1)
  })

  it.each([
    ['fr-FR', 'fr-FR'],
    ['FR-fr', 'zh-CN'],
    ['', 'en-US'],
  ])('adopts %j from another window as %s', async (code, expected) => {
    const shell = await start(baseResponders())
    shell.deliver('app-language-changed', code)
    await flushPromises()
    expect(lang()).toBe(expected)
  })

  it('applies theme snapshots from other windows', async () => {
    const shell = await start(baseResponders())
    shell.deliver('app-theme-changed', { preference: 'dark', systemTheme: 'light', resolvedTheme: 'dark' })
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    shell.deliver('app-theme-changed', { resolvedTheme: 'light' })
    await flushPromises()
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false)
    expect(wrapper!.find('.dashboard-stub').attributes('data-theme-preference')).toBe('dark')
  })
})

describe('the settings window', () => {
  it('never runs the welcome flow nor drains template files', async () => {
    const shell = await start(baseResponders({ get_startup_context: context({ welcomeCompleted: false, language: 'es-ES' }) }), 'settings')
    expect(wrapper!.find('.app-viewport--settings').exists()).toBe(true)
    expect(welcomePanel().exists()).toBe(false)
    expect(wrapper!.find('.app-panel--dashboard').exists()).toBe(false)
    expect(lang()).toBe('es-ES')
    // The root follows theme and language; the settings view adds the end of a Google sign-in.
    expect(new Set(shell.listen.mock.calls.map(([event]) => event))).toEqual(new Set(['app-theme-changed', 'app-language-changed', 'welcome-gcloud-auth-finished']))
    expect(wrapper!.find('.settings-window--standalone').exists()).toBe(true)
    expect(shell.callsOf('take_pending_open_vqt_paths')).toEqual([])
    expect(shell.callsOf('plugin:window|set_min_size')).toEqual([])
  })
})

describe('template files opened while the workspace runs', () => {
  it('imports a file each time it is opened, also a file opened before', async () => {
    vi.useFakeTimers()
    // The core's queue: a path is announced only when it is newly queued, and stays until taken.
    const queued: string[] = []
    const shell = await start(baseResponders({ take_pending_open_vqt_paths: () => queued.splice(0) }))
    const open = async (path: string) => {
      if (queued.includes(path)) return
      queued.push(path)
      shell.deliver('tessellar-open-vqt', { paths: [path] })
      await vi.advanceTimersByTimeAsync(APP_TIMINGS.repeatPathWindowMs)
    }
    await open('/home/u/lab.vqt')
    await open('/home/u/lab.vqt')
    await open('/home/u/other.vqt')
    expect(dashboardCalls).toEqual(['import /home/u/lab.vqt', 'import /home/u/lab.vqt', 'import /home/u/other.vqt'])
  })
})

describe('template files opened during the welcome flow', () => {
  it('show the hint for 3 s and restart the welcome flow, without importing later', async () => {
    vi.useFakeTimers()
    const shell = await start(baseResponders({ get_startup_context: context({ welcomeCompleted: false }) }))
    const firstPanel = welcomePanel().element
    shell.deliver('tessellar-open-vqt', { paths: ['/Users/lab/env.vqt'] })
    await flushPromises()
    expect(welcomePanel().exists()).toBe(false)
    expect(wrapper!.find('[role="status"]').text()).toBe("Tessellar Studio is initializing. You can import your environment template once it's ready.")
    await vi.advanceTimersByTimeAsync(APP_TIMINGS.importHintMs)
    expect(wrapper!.find('[role="status"]').exists()).toBe(false)
    expect(welcomePanel().exists()).toBe(true)
    expect(welcomePanel().element).not.toBe(firstPanel)
    expect(console.error).not.toHaveBeenCalledWith('[App] openAndImportVqt failed:', expect.anything())
  })
})

describe('hand-over from the welcome flow', () => {
  it.each([
    ['with reduced motion, at once', true, 0],
    ['otherwise after the 3 s fallback', false, APP_TIMINGS.handOverFallbackMs],
  ])('removes the welcome panel %s and stores the completion', async (_case, reduced, wait) => {
    vi.useFakeTimers()
    reducedMotion(reduced)
    const shell = await start(baseResponders({ get_startup_context: context({ welcomeCompleted: false, language: 'fr-FR' }) }))
    await (wrapper!.vm as unknown as { completeWelcome(): Promise<void> }).completeWelcome()
    await flushPromises()
    expect(shell.callsOf('patch_settings')).toEqual([{ patch: { welcomeCompleted: true, language: 'fr-FR' } }])
    expect(dashboardPanel().classes()).toContain('app-panel--dashboard-entering')
    // What the workspace loaded behind the flow is loaded again.
    expect(dashboardCalls).toEqual(['detect {"force":true}', 'rescan'])
    if (wait > 0) {
      await vi.advanceTimersByTimeAsync(wait - 1)
      expect(welcomePanel().exists()).toBe(true)
    }
    await vi.advanceTimersByTimeAsync(1)
    expect(welcomePanel().exists()).toBe(false)
    expect(dashboardPanel().classes()).toContain('app-panel--dashboard-entering')
  })

  it('does not hold the welcome panel while the completion is still being saved', async () => {
    vi.useFakeTimers()
    reducedMotion(true)
    await start(baseResponders({
      get_startup_context: context({ welcomeCompleted: false }),
      patch_settings: () => new Promise(() => {}),
    }))
    void (wrapper!.vm as unknown as { completeWelcome(): Promise<void> }).completeWelcome()
    await vi.advanceTimersByTimeAsync(0)
    expect(welcomePanel().exists()).toBe(false)
  })

  it('ends at the welcome panel’s own transition and happens only once', async () => {
    const shell = await start(baseResponders({ get_startup_context: context({ welcomeCompleted: false }) }))
    const vm = wrapper!.vm as unknown as { completeWelcome(): Promise<void> }
    await vm.completeWelcome()
    await vm.completeWelcome()
    await flushPromises()
    const event = new Event('transitionend') as TransitionEvent
    Object.defineProperty(event, 'propertyName', { value: 'transform' })
    welcomePanel().element.dispatchEvent(event)
    await flushPromises()
    expect(welcomePanel().exists()).toBe(false)
    expect(shell.callsOf('patch_settings')).toHaveLength(1)
  })
})
