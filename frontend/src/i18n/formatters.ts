const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const

export function formatByteSize(bytes: number): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '—'
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024
    unit += 1
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1
  return `${value.toFixed(digits)} ${BYTE_UNITS[unit]}`
}

/** A count of bytes that may be none yet: "0 B" rather than the unknown size's dash. */
export function formatByteCount(bytes: number): string {
  return bytes === 0 ? `0 ${BYTE_UNITS[0]}` : formatByteSize(bytes)
}

export function formatDateText(value: string | null | undefined, options: { locale?: string; withTime?: boolean } = {}): string {
  if (!value) return '—'
  const date = new Date(value)
  if (Number.isNaN(date.getTime())) return value
  const parts: Intl.DateTimeFormatOptions = { year: 'numeric', month: '2-digit', day: '2-digit' }
  if (options.withTime) Object.assign(parts, { hour: '2-digit', minute: '2-digit', second: '2-digit' })
  return date.toLocaleString(options.locale, parts)
}

const UNC_PREFIX = '\\\\?\\UNC\\'
const EXTENDED_PREFIX = '\\\\?\\'

/** Drops the extended-length prefixes that Windows paths may carry. */
export function displayPathText(path: string | null | undefined): string {
  if (!path) return ''
  if (path.startsWith(UNC_PREFIX)) return `\\\\${path.slice(UNC_PREFIX.length)}`
  if (path.startsWith(EXTENDED_PREFIX)) return path.slice(EXTENDED_PREFIX.length)
  return path
}
