// Dragging a side panel's edge to change its width, and the same with the arrow keys on its
// separator. A drag ends on release, also when the button is let go outside the page.
import { getCurrentScope, onScopeDispose, ref } from 'vue'
import { clampWidth, RESIZE_KEY_STEP, type WidthBounds } from './navigation'

export interface WidthDragOptions {
  bounds: WidthBounds
  /** 1 when moving right widens the panel, -1 when moving left does. */
  direction: 1 | -1
  width: () => number
  setWidth: (width: number) => void
  setResizing: (resizing: boolean) => void
}

export function useWidthDrag(options: WidthDragOptions) {
  const dragging = ref(false)
  let startX = 0
  let startWidth = 0

  function setBodyStyles(on: boolean): void {
    document.body.style.cursor = on ? 'col-resize' : ''
    document.body.style.userSelect = on ? 'none' : ''
  }

  function onMove(event: MouseEvent): void {
    // A move without the button held means it was released where the page could not hear it.
    if (event.buttons === 0) {
      stop()
      return
    }
    options.setWidth(clampWidth(startWidth + options.direction * (event.clientX - startX), options.bounds))
  }

  function stop(): void {
    if (!dragging.value) return
    dragging.value = false
    options.setResizing(false)
    document.removeEventListener('mousemove', onMove)
    document.removeEventListener('mouseup', stop)
    window.removeEventListener('blur', stop)
    setBodyStyles(false)
  }

  function start(event: MouseEvent): void {
    if (event.button !== 0) return
    event.preventDefault()
    startX = event.clientX
    startWidth = options.width()
    dragging.value = true
    options.setResizing(true)
    setBodyStyles(true)
    document.addEventListener('mousemove', onMove)
    document.addEventListener('mouseup', stop)
    window.addEventListener('blur', stop)
  }

  /** Arrow keys move the edge in the direction they point; Home and End go to the bounds. */
  function onKey(event: KeyboardEvent): void {
    const { bounds } = options
    let width: number | null = null
    if (event.key === 'ArrowRight') width = options.width() + RESIZE_KEY_STEP * options.direction
    else if (event.key === 'ArrowLeft') width = options.width() - RESIZE_KEY_STEP * options.direction
    else if (event.key === 'Home') width = bounds.min
    else if (event.key === 'End') width = bounds.max
    if (width === null) return
    event.preventDefault()
    options.setWidth(clampWidth(width, bounds))
  }

  if (getCurrentScope()) onScopeDispose(stop)

  return { dragging, start, stop, onKey }
}
