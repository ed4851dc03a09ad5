import { bridgeClient } from '../bridge/bridge-client'
import { callCommand } from '../bridge/call-command'
import { emit, isInsideShell } from '../shell/shell'

/**
 * A choice the user made: saved with one `patch_settings` call, then announced to every
 * window. It is announced only when the save succeeded; the preview does neither.
 */
export async function saveAndAnnounce(
  subject: string,
  patch: Record<string, unknown>,
  event: string,
  payload: unknown,
  logTag: string,
): Promise<void> {
  if (!isInsideShell()) return
  try {
    await callCommand(() => bridgeClient.patchSettings(patch))
  } catch (error) {
    console.error(`[${logTag}] patch ${subject} failed:`, error)
    return
  }
  try {
    await emit(event, payload)
  } catch (error) {
    console.error(`[${logTag}] broadcast ${subject} failed:`, error)
  }
}
