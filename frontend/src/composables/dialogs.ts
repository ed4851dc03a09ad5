import { markRaw, shallowRef, type Component } from 'vue'
import { perWindow } from './per-window'

/** A dialog on screen: its view, what it was opened with, and the way its answer returns to the opener. */
export interface OpenedDialog {
  id: number
  component: Component
  props: Record<string, unknown>
  /** Takes the dialog down and hands `result` to its opener. */
  settle: (result?: unknown) => void
}

function createDialogStack() {
  const opened = shallowRef<readonly OpenedDialog[]>([])
  let lastId = 0

  function open<R>(component: Component, props: Record<string, unknown>): Promise<R | undefined> {
    const id = ++lastId
    return new Promise((resolve) => {
      const settle = (result?: unknown) => {
        if (!opened.value.some((dialog) => dialog.id === id)) return
        opened.value = opened.value.filter((dialog) => dialog.id !== id)
        resolve(result as R | undefined)
      }
      opened.value = [...opened.value, { id, component: markRaw(component), props, settle }]
    })
  }

  return { opened, open }
}

export const useDialogStack = perWindow(createDialogStack)

/**
 * Shows a dialog over the workspace. The dialog answers by emitting `close` with its result, or
 * with nothing when it is dismissed; the promise holds that result.
 */
export function openDialog<R>(component: Component, props: Record<string, unknown> = {}): Promise<R | undefined> {
  return useDialogStack().open<R>(component, props)
}
