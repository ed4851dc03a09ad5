import { effectScope, onBeforeUnmount, shallowRef } from 'vue'

/**
 * State shared by every view of this window (each window runs its own page): made on first
 * use, outside any component, so it lives as long as the page and not as its first user.
 */
export function perWindow<T>(create: () => T): () => T {
  let value: T | undefined
  return () => {
    value ??= effectScope(true).run(create)
    return value!
  }
}

/**
 * What one mounted view does for the rest of the window: the view attaches it in its setup, and
 * it goes with the view. Until it is attached a caller finds none.
 */
export function viewSlot<T extends object>() {
  const current = shallowRef<T | null>(null)

  function attach(view: T): void {
    current.value = view
    onBeforeUnmount(() => {
      if (current.value === view) current.value = null
    })
  }

  return { current, attach }
}
