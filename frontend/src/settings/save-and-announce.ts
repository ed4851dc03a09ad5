import { api, type SettingsPatch, type WindowEvents } from '../api'
import { isInsideShell } from '../shell/shell'

/**
 * A choice the user made: saved with one `patch_settings` call, then announced to every
 * window. It is announced only when the save succeeded; the preview does neither. Answers
 * false when the save failed, so the caller can put the previous choice back.
 */
export async function saveAndAnnounce<K extends keyof WindowEvents>(
  subject: string,
  patch: SettingsPatch,
  event: K,
  payload: WindowEvents[K],
  logTag: string,
  announceFailureText = `[${logTag}] broadcast ${subject} failed:`,
): Promise<boolean> {
  if (!isInsideShell()) return true
  try {
    await api.settings.patch(patch)
  } catch (error) {
    console.error(`[${logTag}] patch ${subject} failed:`, error)
    return false
  }
  try {
    await api.events.announce(event, payload)
  } catch (error) {
    console.error(announceFailureText, error)
  }
  return true
}
