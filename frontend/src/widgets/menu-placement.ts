/** Keeps the context menu's box at least this far inside the window. */
export const MENU_EDGE_MARGIN = 8

/** Slides the menu left and up so that it stays inside the window; it never flips. */
export function placeMenu(
  wanted: { x: number; y: number },
  menu: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  return {
    left: Math.max(MENU_EDGE_MARGIN, Math.min(wanted.x, viewport.width - menu.width - MENU_EDGE_MARGIN)),
    top: Math.max(MENU_EDGE_MARGIN, Math.min(wanted.y, viewport.height - menu.height - MENU_EDGE_MARGIN)),
  }
}

/** Where a row menu opens: at the button's right edge, 4 px below it; at the pointer when the button has no box. */
export function menuAnchor(button: Element | null, pointer: { clientX: number; clientY: number }): { x: number; y: number } {
  const box = button?.getBoundingClientRect()
  if (!box || (box.width === 0 && box.height === 0)) return { x: pointer.clientX, y: pointer.clientY }
  return { x: box.right, y: box.bottom + 4 }
}
