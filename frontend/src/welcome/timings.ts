/** Waits and animation delays of the welcome flow; page tests run them on Playwright's clock. */
export const WELCOME_TIMINGS = {
  /** The introduction's lines and the privacy blocks enter one slot after another. */
  cascadeInitialDelayMs: 200,
  cascadeIntervalMs: 420,
  /** The introduction's lines leave in reverse order, one step apart. */
  exitStepMs: 100,
  exitLineMs: 400,
  /** Used when the introduction cannot say how long its exit takes. */
  exitFallbackMs: 700,
  privacyBlockCount: 3,
  privacyBlockEntryMs: 720,
  nextButtonFadeMs: 2500,
  /** How long a step's `entering` flag is held after it became the current step. */
  enteringMs: 400,
  signInPollMs: 2500,
  lineRotationMs: 5000,
} as const

export const DEFAULT_INTRO_LINE_COUNT = 6

/** The number of introduction lines the timings count; six when the table has no list. */
export function introLineCount(lines: unknown): number {
  return Array.isArray(lines) ? lines.length : DEFAULT_INTRO_LINE_COUNT
}

/** When line `index` starts to enter (also each privacy block). */
export function cascadeDelayMs(index: number): number {
  return WELCOME_TIMINGS.cascadeInitialDelayMs + index * WELCOME_TIMINGS.cascadeIntervalMs
}

/** When line `index` of `count` starts to leave: the last line goes first. */
export function exitDelayMs(index: number, count: number): number {
  return (count - 1 - index) * WELCOME_TIMINGS.exitStepMs
}

/** How long the introduction's exit takes for `count` lines. */
export function exitDurationMs(count: number): number {
  return exitDelayMs(0, count) + WELCOME_TIMINGS.exitLineMs
}

/** From the privacy page's entry until its last block is in place. */
export function privacyEntryMs(): number {
  return cascadeDelayMs(WELCOME_TIMINGS.privacyBlockCount - 1) + WELCOME_TIMINGS.privacyBlockEntryMs
}

/** The introduction's next button fades in at the slot after the last line, then bounces. */
export function nextButtonDelays(count: number): { fadeMs: number; bounceMs: number } {
  const fadeMs = cascadeDelayMs(count)
  return { fadeMs, bounceMs: fadeMs + WELCOME_TIMINGS.nextButtonFadeMs }
}
