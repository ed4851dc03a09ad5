import { markRaw, shallowRef, type Component } from 'vue'
import { perWindow } from './per-window'

export interface DialogOptions {
  /** The workspace's mask goes under it; a dialog that draws its own says false. */
  mask?: boolean
  /** Takes the dialog down unanswered, as when what it asks about has gone. */
  signal?: AbortSignal
}

/** A dialog on screen: its view, what it was opened with, and the way its answer returns to the opener. */
export interface OpenedDialog {
  id: number
  component: Component
  props: Record<string, unknown>
  mask: boolean
  /** Its opener has its result; the dialog stays up only while it fades out. */
  readonly answered: boolean
  /** Hands `result` to the opener and leaves the dialog up until it closes. */
  answer: (result?: unknown) => void
  /** Takes the dialog down and hands `result` to its opener, unless it answered already. */
  settle: (result?: unknown) => void
}

function createDialogStack() {
  const opened = shallowRef<readonly OpenedDialog[]>([])
  let lastId = 0

  function open<R>(component: Component, props: Record<string, unknown>, options: DialogOptions): Promise<R | undefined> {
    const id = ++lastId
    return new Promise((resolve) => {
      let answered = false
      const answer = (result?: unknown) => {
        if (answered) return
        answered = true
        resolve(result as R | undefined)
      }
      const settle = (result?: unknown) => {
        if (!opened.value.some((dialog) => dialog.id === id)) return
        opened.value = opened.value.filter((dialog) => dialog.id !== id)
        answer(result)
      }
      if (options.signal?.aborted) {
        resolve(undefined)
        return
      }
      options.signal?.addEventListener('abort', () => settle(), { once: true })
      const dialog: OpenedDialog = {
        id, component: markRaw(component), props, mask: options.mask ?? true, answer, settle,
        get answered() {
          return answered
        },
      }
      opened.value = [...opened.value, dialog]
    })
  }

  return { opened, open }
}

export const useDialogStack = perWindow(createDialogStack)

/**
 * Shows a dialog over the workspace. The dialog answers by emitting `close` with its result, or
 * with nothing when it is dismissed; the promise holds that result. A dialog that fades out
 * emits `answer` with its result first and `close` once it is gone.
 */
export function openDialog<R>(component: Component, props: Record<string, unknown> = {}, options: DialogOptions = {}): Promise<R | undefined> {
  return useDialogStack().open<R>(component, props, options)
}
