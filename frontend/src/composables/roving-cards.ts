import { computed, ref, type Ref } from 'vue'

export interface RovingCardsOptions {
  /** The list that holds the cards. */
  list: Readonly<Ref<HTMLElement | null>>
  /** The keys of the cards, in list order. */
  keys: () => readonly string[]
  /** The selected card, which holds the stop until another card is focused. */
  selected: () => string | null
  /** The attribute naming a card's key, such as "data-env-key". */
  keyAttribute: string
}

/**
 * A list of cards that is one stop of the Tab order, so the controls after it are reached
 * without passing every card: one card (the one last focused, else the selected, else the
 * first) and the controls inside it are in the order; the arrow keys, Home and End move
 * between the cards.
 */
export function useRovingCards({ list, keys, selected, keyAttribute }: RovingCardsOptions) {
  const focused = ref<string | null>(null)
  const stop = computed(() => {
    const all = keys()
    const held = [focused.value, selected()].find((key) => key !== null && all.includes(key))
    return held ?? all[0] ?? null
  })

  const tabIndexOf = (key: string) => (key === stop.value ? 0 : -1)
  const cards = () => Array.from(list.value?.querySelectorAll<HTMLElement>(`[${keyAttribute}]`) ?? [])
  const cardOf = (key: string | null) => (key === null ? undefined : cards().find((card) => card.getAttribute(keyAttribute) === key))

  function onFocusin(event: FocusEvent): void {
    const card = (event.target as Element | null)?.closest(`[${keyAttribute}]`)
    if (card) focused.value = card.getAttribute(keyAttribute)
  }

  function onKeydown(event: KeyboardEvent): void {
    const all = cards()
    const at = all.indexOf(event.target as HTMLElement)
    if (at < 0) return
    const to = ({ ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: all.length - 1 } as Record<string, number>)[event.key]
    if (to === undefined) return
    event.preventDefault()
    all[Math.min(Math.max(to, 0), all.length - 1)]?.focus()
  }

  return { tabIndexOf, onFocusin, onKeydown, cardOf }
}
