import { createApp, type App as VueApp } from 'vue'
import App from './App.vue'
import { installGlobalErrorHandlers } from './bridge/global-handlers'
import { browserLanguage, setPageLanguage } from './i18n/languages'
import { attachConsole } from './shell/log-console'
import { isInsideShell, paintsOnCpu } from './shell/shell'

/** Boots the page before anything is drawn; `configure` may provide views to the application. */
export async function boot(configure: (app: VueApp) => void = () => {}): Promise<void> {
  const root = document.documentElement
  if (/windows/i.test(navigator.userAgent)) root.setAttribute('data-os', 'windows')
  else root.removeAttribute('data-os')
  // Styles draw fewer frames of a long cue where each frame is painted in software.
  root.toggleAttribute('data-cpu-painting', paintsOnCpu())
  setPageLanguage(browserLanguage())

  if (isInsideShell()) {
    try {
      await attachConsole()
    } catch (error) {
      console.warn('attachConsole failed:', error)
    }
  } else {
    console.info('[Tessellar Studio] 当前为浏览器预览，运行在桌面窗口之外：命令与日志桥接不可用。如需调试，请通过开发启动命令打开桌面窗口。')
  }

  const app = createApp(App)
  installGlobalErrorHandlers(app)
  configure(app)
  app.mount('#app')
}
