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

/**
 * Whether the key is Tab. WebKitGTK reports Shift+Tab (the desktop's ISO_Left_Tab) with the key
 * "Unidentified", so the physical key is read as well.
 */
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || event.code === 'Tab'
}

/**
 * Tab and Shift+Tab go round the container's controls instead of leaving it; a container
 * without controls (a busy overlay) keeps the focus itself.
 */
export function keepTabInside(container: HTMLElement | null, event: KeyboardEvent): void {
  if (!isTabKey(event) || !container) return
  const elements = focusablesIn(container)
  if (elements.length === 0) {
    event.preventDefault()
    container.focus()
    return
  }
  const index = elements.indexOf(document.activeElement as HTMLElement)
  const next = event.shiftKey ? (index <= 0 ? elements.length - 1 : index - 1) : (index + 1) % elements.length
  event.preventDefault()
  elements[next].focus()
}

/** The control a layer took the focus from, given back when the layer goes. */
export function createFocusReturn() {
  let before: HTMLElement | null = null
  return {
    remember(): void {
      before = document.activeElement instanceof HTMLElement ? document.activeElement : null
    },
    giveBack(): void {
      const target = before
      before = null
      if (target?.isConnected) target.focus()
    },
  }
}
