/** The rules of the toolchain bootstrap step that need no page. */

export interface ProgressReport {
  progress: number
  exists: boolean
}

const finiteNumber = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null)

/** The bar's percent: the fraction clamped to 0..1, rounded. */
export function progressPercent(progress: number): number {
  const fraction = Number.isFinite(progress) ? Math.min(Math.max(progress, 0), 1) : 0
  return Math.round(fraction * 100)
}

/** A "welcome-env-progress" payload: a missing or non-numeric progress counts 0, a missing flag false. */
export function reportOfEvent(payload: unknown): ProgressReport {
  const record = (payload && typeof payload === 'object' ? payload : {}) as { progress?: unknown; isEnvExists?: unknown }
  return { progress: finiteNumber(record.progress) ?? 0, exists: record.isEnvExists === true }
}

/** The bootstrap's answer: a missing, zero or non-numeric progress counts as done, a missing flag as found. */
export function reportOfAnswer(result: unknown): ProgressReport {
  const record = (result && typeof result === 'object' ? result : {}) as { progress?: unknown; isEnvExists?: unknown }
  const progress = finiteNumber(record.progress)
  return {
    progress: progress === null || progress === 0 ? 1 : progress,
    exists: typeof record.isEnvExists === 'boolean' ? record.isEnvExists : true,
  }
}

/** The stage a report shows: the finished (last) stage once the toolchain exists or the work is complete. */
export function stageIndexOf(report: ProgressReport, stageCount: number): number {
  return report.exists || report.progress >= 1 ? Math.max(stageCount - 1, 0) : 0
}

/** The rotating line of a stage; empty for a stage without lines. */
export function rotatingLine(lines: readonly string[] | undefined, lineIndex: number): string {
  if (!lines || lines.length === 0) return ''
  return lines[lineIndex % lines.length] ?? ''
}
