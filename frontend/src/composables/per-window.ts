import { effectScope } from 'vue'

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
