import { nextTick, onBeforeUnmount, onMounted, type Ref } from 'vue'

/**
 * What every form dialog does while it is open: its first field takes the focus once drawn,
 * and a press anywhere closes its open lists (a list stops the presses inside itself).
 */
export function useFormDialog(firstField: Readonly<Ref<{ focus(): void } | null>>, closeLists: () => void): void {
  onMounted(async () => {
    document.addEventListener('pointerdown', closeLists)
    await nextTick()
    firstField.value?.focus()
  })
  onBeforeUnmount(() => document.removeEventListener('pointerdown', closeLists))
}
