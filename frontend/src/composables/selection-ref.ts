import { customRef, type Ref } from 'vue'

/**
 * A page's selected record. Every choice is heard, the same record chosen again too: choosing
 * opens the detail pane even when it was closed over that record.
 */
export function selectionRef<T>(): Ref<T | null> {
  let value: T | null = null
  return customRef<T | null>((track, trigger) => ({
    get: () => {
      track()
      return value
    },
    set: (next) => {
      value = next
      trigger()
    },
  }))
}
