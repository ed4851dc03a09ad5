/** The element of a step page that takes the focus when the page becomes current. */
export const STEP_HEADING = 'data-step-heading'

export function focusStepHeading(page: Element | null | undefined): void {
  const heading = page?.querySelector<HTMLElement>(`[${STEP_HEADING}]`)
  heading?.focus({ preventScroll: true })
}

/**
 * When the control that had the focus went away or was disabled, the focus returns to the
 * page's heading rather than falling to the document.
 */
export function refocusIfLost(page: Element | null | undefined): void {
  if (!page) return
  const active = document.activeElement as (HTMLElement & { disabled?: boolean }) | null
  const lost = !active || active === document.body || !active.isConnected || (page.contains(active) && active.disabled === true)
  if (lost) focusStepHeading(page)
}
