import type { App } from 'vue'
import { describeError } from './describe-error'
import { isScriptError } from './envelope'
import { reportError } from './error-reporting'

/** Source value and bracketed name for errors caught by the component framework. */
export const FRAMEWORK_SOURCE = 'vue'

function stackOf(value: unknown): string | undefined {
  return isScriptError(value) ? value.stack : undefined
}

// A failed image, script or style sheet: the event carries no message, only its element.
function resourceAddress(target: EventTarget | null): string | null {
  if (!target || typeof target !== 'object' || !('src' in target)) return null
  const element = target as { src?: unknown; href?: unknown }
  return String(element.src || element.href || '')
}

export function windowErrorReport(event: ErrorEvent) {
  let message = event.message
  if (!message) {
    const address = resourceAddress(event.target)
    message = address !== null ? `Resource error: ${address}` : 'Unknown window error'
  }
  return {
    source: 'window',
    message,
    stack: stackOf(event.error),
    url: event.filename || window.location.href,
    line: event.lineno || undefined,
    col: event.colno || undefined,
  }
}

/** Every uncaught error of the page reaches the core's log and raises the toast. */
export function installGlobalErrorHandlers(app: App): void {
  app.config.errorHandler = (error, _instance, info) => {
    const message = describeError(error) + (info ? `\n[${FRAMEWORK_SOURCE}] ${info}` : '')
    reportError({ source: FRAMEWORK_SOURCE, message, stack: stackOf(error), url: window.location.href })
  }
  window.addEventListener('error', (event) => reportError(windowErrorReport(event)), true)
  window.addEventListener('unhandledrejection', (event) => {
    reportError({
      source: 'unhandledrejection',
      message: describeError(event.reason),
      stack: stackOf(event.reason),
      url: window.location.href,
    })
  })
}
