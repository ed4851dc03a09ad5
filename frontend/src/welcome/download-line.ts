import type { WelcomeEnvDownloadEvent } from '../api'
import { formatByteCount } from '../i18n/formatters'
import { fillPlaceholders } from '../i18n/text-tables'

/** The two forms of the line, with `{received}`, `{speed}` and `{seconds}`. */
export interface DownloadLineTexts {
  downloaded: string
  stalled: string
}

/** "x downloaded · y/s" while bytes arrive; once none has come for a while, that it stalled and at how much. */
export function downloadLine(download: WelcomeEnvDownloadEvent, texts: DownloadLineTexts): string {
  const received = formatByteCount(download.receivedBytes)
  if (download.stalledSeconds > 0) return fillPlaceholders(texts.stalled, { received, seconds: download.stalledSeconds })
  return fillPlaceholders(texts.downloaded, { received, speed: formatByteCount(download.bytesPerSecond) })
}
