import { fillPlaceholders } from '../i18n/text-tables'

export type UpdateStatus = 'idle' | 'checking' | 'latest' | 'available' | 'error'

export interface UpdateStatusTexts {
  checking: string
  latest: string
  available: string
  failed: string
}

/** The hint beside "Check Now": the detail is the offered version, or a failure text. */
export function updateStatusLabel(status: UpdateStatus, detail: string, texts: UpdateStatusTexts): string {
  switch (status) {
    case 'checking':
      return texts.checking
    case 'latest':
      return texts.latest
    case 'available':
      return fillPlaceholders(texts.available, { version: detail })
    case 'error':
      return detail || texts.failed
    case 'idle':
      return ''
  }
}
