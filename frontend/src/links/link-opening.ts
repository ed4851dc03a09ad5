import { describeError, reasonOf } from '../bridge/describe-error'
import { reportError } from '../bridge/error-reporting'
import { openExternal } from './project-links'

// How the shell's refusal begins when no application on the desktop takes that kind of address.
const NO_APPLICATION = 'no application opens '

/** A link that nothing opened: what the page shows instead. */
export interface UnopenedLink {
  url: string
  /** No program on the desktop is set up for addresses of this kind. */
  noProgram: boolean
  /** The shell's words when a program was there but did not start. */
  reason: string
}

/**
 * Opens a web or mail address with the desktop's program for it; answers what the page shows
 * when none opened it. The failure goes to the core's log, not to the error toast: the page
 * says what happened in its own words.
 */
export async function openLink(url: string, source: string): Promise<UnopenedLink | null> {
  try {
    await openExternal(url)
    return null
  } catch (error) {
    reportError({ source, message: describeError(error) }, { toast: false })
    const reason = reasonOf(error)
    return { url, noProgram: reason.startsWith(NO_APPLICATION), reason }
  }
}
