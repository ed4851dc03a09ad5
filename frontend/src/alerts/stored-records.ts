import { DEFAULT_SOUND_THEME, isSoundThemeId, type SoundThemeId } from './sound-themes'

// Both records live in the web view's local storage, which the two windows share: every read
// goes to the storage afresh, so a choice made in the settings window holds at the next outcome.

export const TASK_SOUND_KEY = 'tessellar.gee-sounds'
export const SYSTEM_NOTIFICATION_KEY = 'tessellar.system-notification'

export interface TaskSoundSettings {
  enabled: boolean
  successId: SoundThemeId
  failedId: SoundThemeId
}

export interface SystemNotificationSettings {
  enabled: boolean
}

/** A change of the sound record; a field that is absent (or, for `enabled`, not a flag) keeps its value. */
export interface TaskSoundChange {
  enabled?: unknown
  successId?: unknown
  failedId?: unknown
}

export interface SystemNotificationChange {
  enabled?: unknown
}

/** The stored object, or an empty one for no value, invalid JSON, a foreign shape or a storage failure. */
function readStored(key: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(key) ?? 'null')
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

function writeStored(key: string, record: object): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(record))
  } catch {
    // A full or unavailable storage loses the choice; the caller still gets the record.
  }
}

const themeOrDefault = (value: unknown): SoundThemeId => (isSoundThemeId(value) ? value : DEFAULT_SOUND_THEME)

/** Sounds are on unless the stored flag is exactly false; an unknown theme reads as the default. */
export function readTaskSoundSettings(): TaskSoundSettings {
  const stored = readStored(TASK_SOUND_KEY)
  return {
    enabled: stored.enabled !== false,
    successId: themeOrDefault(stored.successId),
    failedId: themeOrDefault(stored.failedId),
  }
}

export function writeTaskSoundSettings(change: TaskSoundChange): TaskSoundSettings {
  const current = readTaskSoundSettings()
  const merged: TaskSoundSettings = {
    enabled: typeof change.enabled === 'boolean' ? change.enabled : current.enabled,
    successId: change.successId !== undefined ? themeOrDefault(change.successId) : current.successId,
    failedId: change.failedId !== undefined ? themeOrDefault(change.failedId) : current.failedId,
  }
  writeStored(TASK_SOUND_KEY, merged)
  return merged
}

/** Notifications are off unless the stored flag is exactly true. */
export function readSystemNotificationSettings(): SystemNotificationSettings {
  return { enabled: readStored(SYSTEM_NOTIFICATION_KEY).enabled === true }
}

export function writeSystemNotificationSettings(change: SystemNotificationChange): SystemNotificationSettings {
  const merged = {
    enabled: typeof change.enabled === 'boolean' ? change.enabled : readSystemNotificationSettings().enabled,
  }
  writeStored(SYSTEM_NOTIFICATION_KEY, merged)
  return merged
}
