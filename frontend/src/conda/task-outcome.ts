// What the environments page tells when an action did not end as asked: a create or import that
// ended without its environment, and an activation whose terminal did not open.
import type { ActivateEnvResult, CondaCreateFinishedPayload } from '../api'
import { fillPlaceholders } from '../i18n/text-tables'

/** A create or import that ended without its environment, told until the user dismisses it. */
export interface EndedJob {
  envName: string
  mode: 'create' | 'import'
  status: 'failed' | 'cancelled' | 'timeout'
  /** The finishing event's own text; empty when it has none. */
  message: string
}

type TextOf = (path: string) => string

/** The ending of a job whose finishing event did not report it finished; any other status counts as failed. */
export function endedJobOf(job: { envName: string; mode?: 'import' }, payload: CondaCreateFinishedPayload | null | undefined): EndedJob {
  const status = payload?.status === 'cancelled' || payload?.status === 'timeout' ? payload.status : 'failed'
  const message = typeof payload?.message === 'string' ? payload.message.trim() : ''
  return { envName: job.envName, mode: job.mode === 'import' ? 'import' : 'create', status, message }
}

export function endedJobSentence(ended: EndedJob, text: TextOf): string {
  return fillPlaceholders(text(`env.${ended.mode === 'import' ? 'importEnded' : 'createEnded'}.${ended.status}`), { name: ended.envName })
}

/** The task's own text under the sentence; a cancel needs no explanation beyond saying so. */
export function endedJobDetail(ended: EndedJob): string {
  return ended.status === 'cancelled' ? '' : ended.message
}

/**
 * The environment is active either way; the terminal is what failed, and why (in the page's
 * words when the core names the reason, else in the core's). Null when nothing is to be said.
 */
export function terminalNotOpenedSentence(answer: ActivateEnvResult, requestedName: string, text: TextOf): string | null {
  if (answer.terminalOpened !== false || !(answer.terminalError || answer.terminalFailure)) return null
  const reason = (answer.terminalFailure && text(`env.terminalReasons.${answer.terminalFailure}`)) || answer.terminalError || ''
  return fillPlaceholders(text('env.terminalNotOpened'), { name: answer.envName || requestedName, reason })
}
