import { nextTick, onBeforeUnmount, onMounted, type Ref } from 'vue'

/**
 * What every form dialog does while it is open: its first field takes the focus once drawn,
 * and a press anywhere closes its open lists (a list stops the presses inside itself). The
 * lists close when the press's click lands, not when it starts: a list closing under the
 * pointer moves the buttons below it, and the click would miss the one that was pressed.
 */
export function useFormDialog(firstField: Readonly<Ref<{ focus(): void } | null>>, closeLists: () => void): void {
  // Set by a press no list stopped; each new press starts unset.
  let pressedOutside = false
  const startPress = () => {
    pressedOutside = false
  }
  const notePress = () => {
    pressedOutside = true
  }
  const closeAfterPress = () => {
    if (!pressedOutside) return
    pressedOutside = false
    closeLists()
  }
  onMounted(async () => {
    document.addEventListener('pointerdown', startPress, true)
    document.addEventListener('pointerdown', notePress)
    // Capture: the list closes before the click's own handlers run, on the target already hit.
    document.addEventListener('click', closeAfterPress, true)
    await nextTick()
    firstField.value?.focus()
  })
  onBeforeUnmount(() => {
    document.removeEventListener('pointerdown', startPress, true)
    document.removeEventListener('pointerdown', notePress)
    document.removeEventListener('click', closeAfterPress, true)
  })
}
