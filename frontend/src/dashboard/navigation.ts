// Navigation of the workspace: the page ids, the tree the navigation column shows, page titles
// and the bounds of the two draggable side panels.

export const NAV_IDS = ['env-list', 'model-list', 'project-list', 'feedback'] as const
export type NavId = (typeof NAV_IDS)[number]

export const DEFAULT_NAV: NavId = 'env-list'

/** Pages that show the detail pane. */
const WITH_DETAIL_PANE: readonly string[] = ['env-list', 'model-list', 'project-list']

export function hasDetailPane(nav: string): boolean {
  return WITH_DETAIL_PANE.includes(nav)
}

/** The old id of the projects page still arrives from some callers. */
export function normalizeNav(nav: string): string {
  return nav === 'task-list' ? 'project-list' : nav
}

export interface NavEntry {
  id: string
  label: string
  children?: NavEntry[]
}

function asEntry(value: unknown): NavEntry | null {
  if (!value || typeof value !== 'object') return null
  const record = value as Record<string, unknown>
  if (typeof record.id !== 'string') return null
  const label = typeof record.label === 'string' ? record.label : ''
  const children = Array.isArray(record.children)
    ? record.children.map(asEntry).filter((child): child is NavEntry => child !== null)
    : undefined
  return children ? { id: record.id, label, children } : { id: record.id, label }
}

/** The `nav` list of a text table; anything but a list is empty. */
export function navEntries(nav: unknown): NavEntry[] {
  return Array.isArray(nav) ? nav.map(asEntry).filter((entry): entry is NavEntry => entry !== null) : []
}

/**
 * The tree of the navigation column: the table's entries without the settings entry (it has a
 * button of its own) and without leaves that lead to no page.
 */
export function navigationTree(nav: unknown): NavEntry[] {
  return navEntries(nav).filter((entry) => {
    if (entry.id === 'settings') return false
    return entry.children !== undefined || (NAV_IDS as readonly string[]).includes(entry.id)
  })
}

/** The label of the entry or child with this id, searched through the whole list. */
export function navLabel(nav: unknown, id: string): string {
  for (const entry of navEntries(nav)) {
    if (entry.id === id) return entry.label
    const child = entry.children?.find((candidate) => candidate.id === id)
    if (child) return child.label
  }
  return ''
}

export interface WidthBounds {
  min: number
  max: number
  initial: number
}

export const SIDEBAR_WIDTH: WidthBounds = { min: 200, max: 300, initial: 270 }
export const RIGHT_PANE_WIDTH: WidthBounds = { min: 450, max: 600, initial: 450 }

/** The narrowest the list between the panels gets, in a small window too. */
export const CONTENT_MIN_WIDTH = 520
/** How narrow a small window may make the right panel, below its dragging minimum. */
export const RIGHT_PANE_FLOOR = 300

/**
 * The panels' widths in a window this wide (a hidden right panel is 0): what the list lacks of
 * its minimum comes off the sidebar first, down to its minimum, then off the right panel.
 */
export function fittedWidths(windowWidth: number, sidebar: number, rightPane: number): { sidebar: number; rightPane: number } {
  let lacking = CONTENT_MIN_WIDTH + sidebar + rightPane - windowWidth
  const fromSidebar = Math.max(0, Math.min(lacking, sidebar - SIDEBAR_WIDTH.min))
  lacking -= fromSidebar
  const fromPane = rightPane > 0 ? Math.max(0, Math.min(lacking, rightPane - RIGHT_PANE_FLOOR)) : 0
  return { sidebar: sidebar - fromSidebar, rightPane: rightPane - fromPane }
}

/** The step of one arrow key on a resizer. */
export const RESIZE_KEY_STEP = 10

export function clampWidth(width: number, bounds: WidthBounds): number {
  return Math.min(bounds.max, Math.max(bounds.min, width))
}
