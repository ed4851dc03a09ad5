import type { SyncLabConfigResult } from '../api'
import { fillPlaceholders } from '../i18n/text-tables'

// The last lab bundle address that synced and the entity tag its server sent, as plain texts
// in the settings window's storage: the next sync of the same address asks conditionally.
export const LAB_SYNC_URL_KEY = 'tessellar.labSync.url'
export const LAB_SYNC_ETAG_KEY = 'tessellar.labSync.etag'

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

function store(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value)
  } catch {
    // Without storage the next sync is unconditional.
  }
}

export function storedLabSyncUrl(): string {
  return stored(LAB_SYNC_URL_KEY) ?? ''
}

/** The tag to send: the stored one, only when the stored address is exactly this one. */
export function entityTagFor(address: string): string | null {
  return stored(LAB_SYNC_URL_KEY) === address ? stored(LAB_SYNC_ETAG_KEY) : null
}

/** After a successful sync: its address, and its tag when the answer carries one. */
export function rememberLabSync(address: string, etag: string | null | undefined): void {
  store(LAB_SYNC_URL_KEY, address)
  if (typeof etag === 'string' && etag !== '') store(LAB_SYNC_ETAG_KEY, etag)
}

export interface LabSyncHintTexts {
  notModified: string
  done: string
}

export function labSyncOutcomeHint(result: Partial<SyncLabConfigResult> | null | undefined, texts: LabSyncHintTexts): string {
  if (result?.notModified === true) return texts.notModified
  const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0)
  return fillPlaceholders(texts.done, {
    templates: count(result?.templatesImported),
    environments: count(result?.environmentsStarted),
  })
}
