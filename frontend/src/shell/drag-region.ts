/**
 * The shell's window-drag marker: an element carrying it with an empty value moves the
 * window when dragged; the value "false" keeps a control inside such a region clickable.
 */
export const DRAG_REGION_ATTRIBUTE = 'data-tessellar-drag-region'

export const dragRegion = { [DRAG_REGION_ATTRIBUTE]: '' } as const
export const notDragRegion = { [DRAG_REGION_ATTRIBUTE]: 'false' } as const
