import type { ParseDevicesVqnResult } from '../api'
import { fillPlaceholders } from '../i18n/text-tables'

/** The core refuses a bundle larger than this, so a bigger file is not even read. */
export const MAX_BUNDLE_BYTES = 33_554_432

export type MigrationPhase = 'idle' | 'parsing' | 'preview' | 'failed'

/** What the migration step reports once the user decided. */
export type MigrationReady =
  | { mode: 'skip'; vqnText: null }
  | { mode: 'import'; preview: ParseDevicesVqnResult; fileName: string; vqnText: string }

export interface MigrationTexts {
  title: string
  description: string
  parsingTitle: string
  parsingDescription: string
  previewTitle: string
  previewDescription: string
  failedTitle: string
  failedDescription: string
}

/** Title and description of the step in each phase. */
export function migrationCopy(phase: MigrationPhase, texts: MigrationTexts, errorText: string): { title: string; description: string } {
  switch (phase) {
    case 'failed':
      return { title: texts.failedTitle, description: errorText || texts.failedDescription }
    case 'preview':
      return { title: texts.previewTitle, description: texts.previewDescription }
    case 'parsing':
      return { title: texts.parsingTitle, description: texts.parsingDescription }
    default:
      return { title: texts.title, description: texts.description }
  }
}

type Counts = Partial<Pick<ParseDevicesVqnResult, 'environmentCount' | 'templateCount' | 'geeTaskCount'>>

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0)

/** The preview's summary line; empty while no preview is held. */
export function previewSummaryLine(template: string, preview: Counts | null): string {
  if (!preview) return ''
  return fillPlaceholders(template, {
    envs: count(preview.environmentCount),
    templates: count(preview.templateCount),
    gee: count(preview.geeTaskCount),
  })
}
