import { fillPlaceholders } from '../i18n/text-tables'

// `unavailable`: outside the application there is no updater to ask.
export type UpdateStatus = 'idle' | 'checking' | 'latest' | 'available' | 'error' | 'unavailable'

export interface UpdateStatusTexts {
  checking: string
  latest: string
  available: string
  failed: string
  unavailable: string
}

/** The hint beside "Check Now": the detail is the offered version. */
export function updateStatusLabel(status: UpdateStatus, detail: string, texts: UpdateStatusTexts): string {
  switch (status) {
    case 'checking':
      return texts.checking
    case 'latest':
      return texts.latest
    case 'available':
      return fillPlaceholders(texts.available, { version: detail })
    case 'error':
      return texts.failed
    case 'unavailable':
      return texts.unavailable
    case 'idle':
      return ''
  }
}
