// Task alerts: the sound themes and their clips, the two stored choices, the window's one audio
// player, and system notifications through the shell and the core.
export { DEFAULT_SOUND_THEME, isSoundThemeId, SOUND_THEME_IDS, taskSoundFile } from './sound-themes'
export type { SoundThemeId, TaskSoundKind } from './sound-themes'
export {
  readSystemNotificationSettings,
  readTaskSoundSettings,
  SYSTEM_NOTIFICATION_KEY,
  TASK_SOUND_KEY,
  writeSystemNotificationSettings,
  writeTaskSoundSettings,
} from './stored-records'
export type { SystemNotificationChange, SystemNotificationSettings, TaskSoundChange, TaskSoundSettings } from './stored-records'
export { playableClipAddress } from './clip-source'
export { playTaskOutcomeSound, playTaskSound } from './player'
export { enableSystemNotifications, notifyTaskOutcome, requestNotificationPermission, showTaskNotification } from './notifications'
export type { NotificationTexts } from './notifications'
export { alertTaskOutcome, taskAlertName } from './task-outcome'
export type { TaskOutcomeSubject } from './task-outcome'
