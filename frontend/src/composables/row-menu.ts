// A list row's context menu and the delete confirmation it can ask for. The row the menu was
// opened for stays its target while the confirmation shows; any other close lets it go.
import { shallowReactive } from 'vue'
import { menuAnchor } from '../widgets/menu-placement'

export interface RowMenuState<T> {
  open: boolean
  x: number
  y: number
  /** The row the menu is open for, so that its button can show it expanded. */
  key: string | null
  target: T | null
  confirming: boolean
}

export interface RowMenu<T> {
  readonly state: Readonly<RowMenuState<T>>
  /** Opens below the row's button, or at the pointer when the button has no box. */
  openFor(event: MouseEvent, key: string, target: T): void
  /** What the menu reports: a close lets the target go unless the confirmation holds it. */
  onOpenChange(open: boolean): void
  close(): void
  askConfirm(): void
  /** Ends the confirmation either way and hands over the row it was for. */
  endConfirm(): T | null
  /** Closes the menu and the confirmation, as when the rows underneath go. */
  reset(): void
}

export function useRowMenu<T>(): RowMenu<T> {
  const state = shallowReactive<RowMenuState<T>>({ open: false, x: 0, y: 0, key: null, target: null, confirming: false })

  function openFor(event: MouseEvent, key: string, target: T): void {
    const anchor = menuAnchor(event.currentTarget as Element | null, event)
    Object.assign(state, { open: true, x: anchor.x, y: anchor.y, key, target })
  }

  function onOpenChange(open: boolean): void {
    state.open = open
    if (open) return
    state.key = null
    if (!state.confirming) state.target = null
  }

  function endConfirm(): T | null {
    const target = state.target
    state.confirming = false
    state.target = null
    return target
  }

  function reset(): void {
    Object.assign(state, { open: false, key: null, target: null, confirming: false })
  }

  return {
    state,
    openFor,
    onOpenChange,
    close: () => onOpenChange(false),
    askConfirm: () => {
      state.confirming = true
    },
    endConfirm,
    reset,
  }
}
