/** Waits of the root view; tests run them on fake timers. */
export const APP_TIMINGS = {
  earlyPathRetryMs: 50,
  repeatPathWindowMs: 2000,
  importHintMs: 3000,
  unopenedNoticeMs: 8000,
  handOverFallbackMs: 3000,
} as const

export type AppTimings = { [K in keyof typeof APP_TIMINGS]: number }

export const MAIN_WINDOW_MIN_SIZE = { width: 1200, height: 720 } as const
