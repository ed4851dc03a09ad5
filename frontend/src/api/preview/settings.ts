import type { AppSettings } from '../settings'

export const previewSettings = {
  /** The preview stores nothing: it has no settings document. */
  get: async (): Promise<AppSettings | null> => null,
}
