// A selectable card answers Enter and Space as it answers a click; keys on a control inside the
// card stay that control's.
export function onCardKey(event: KeyboardEvent, select: () => void): void {
  if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return
  event.preventDefault()
  select()
}
