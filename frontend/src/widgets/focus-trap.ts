// Modal dialogs keep the keyboard focus among their own controls.
const FOCUSABLE = [
  'button:not([disabled])',
  '[href]',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
].join(', ')

/** The controls Tab reaches inside the container, in document order. */
export function focusablesIn(container: HTMLElement | null): HTMLElement[] {
  return Array.from(container?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? [])
    .filter((element) => element.tabIndex >= 0 && !element.closest('[inert]'))
}

/** Tab and Shift+Tab go round the container's controls instead of leaving it. */
export function keepTabInside(container: HTMLElement | null, event: KeyboardEvent): void {
  if (event.key !== 'Tab') return
  const elements = focusablesIn(container)
  if (elements.length === 0) return
  const index = elements.indexOf(document.activeElement as HTMLElement)
  const next = event.shiftKey ? (index <= 0 ? elements.length - 1 : index - 1) : (index + 1) % elements.length
  event.preventDefault()
  elements[next].focus()
}
