import { nextTick } from 'vue'

// A list row's action disables its menu button while it runs, and a deletion takes the row
// away: the keyboard focus must not fall back to the page body meanwhile or after.

/** True when no control holds the focus: the one that had it was removed or disabled. */
export function focusLost(): boolean {
  const active = document.activeElement
  return active === null || active === document.body || !active.isConnected || (active as HTMLButtonElement).disabled === true
}

/** When the focus was lost, the first candidate that can take it gets it. */
export function refocusIfLost(candidates: readonly (HTMLElement | null | undefined)[]): void {
  if (focusLost()) focusFirstOf(candidates)
}

/** The first candidate that can take the focus gets it. */
function focusFirstOf(candidates: readonly (HTMLElement | null | undefined)[]): void {
  for (const candidate of candidates) {
    if (!candidate?.isConnected || (candidate as HTMLButtonElement).disabled === true) continue
    candidate.focus()
    if (document.activeElement === candidate) return
  }
}

/** The key of the row that takes a removed row's place: the next one, else the one before. */
export function neighbourKey(keys: readonly string[], key: string): string | null {
  const at = keys.indexOf(key)
  if (at < 0) return null
  return keys[at + 1] ?? keys[at - 1] ?? null
}

/** Where a page's rows and their controls are, as the page is drawn now. */
export interface RowPlaces {
  /** The focusable card of the row with this key. */
  card: (key: string) => HTMLElement | null | undefined
  /** The menu button of a row, found from its card. */
  menuButton: (card: HTMLElement) => HTMLElement | null | undefined
  /** The page's add button after the list. */
  addButton: () => HTMLElement | null | undefined
}

/**
 * A row action has started from its menu or its confirmation, which close as its menu button is
 * disabled: once the page has drawn that, the row's card holds the focus while the action runs.
 */
export async function holdFocusOnRow(places: RowPlaces, key: string): Promise<void> {
  await nextTick()
  places.card(key)?.focus()
}

/**
 * The action has ended: when the focus is still on the row's card or was lost, it goes to the
 * row's menu button, else its card, else (the row went) the neighbour's card, else the add button.
 */
export async function refocusAfterRowAction(places: RowPlaces, key: string, neighbour: string | null = null): Promise<void> {
  await nextTick()
  const card = places.card(key)
  if (!focusLost() && !(card && document.activeElement === card)) return
  focusFirstOf([card ? places.menuButton(card) : null, card, neighbour === null ? null : places.card(neighbour), places.addButton()])
}
