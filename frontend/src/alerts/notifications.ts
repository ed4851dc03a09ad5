import { api } from '../api'
import {
  isInsideShell,
  isNotificationPermissionGranted,
  requestNotificationPermission as askShellForPermission,
} from '../shell/shell'
import { readSystemNotificationSettings } from './stored-records'

export interface NotificationTexts {
  title: string
  body?: unknown
}

/** Whether the shell's notification service allows notifications, asking the user when it does not yet. */
export async function requestNotificationPermission(): Promise<boolean> {
  if (!isInsideShell()) return false
  try {
    if (await isNotificationPermissionGranted()) return true
    return (await askShellForPermission()) === 'granted'
  } catch (error) {
    console.error('[gee-task-notify] request permission failed:', error)
    return false
  }
}

/** Posts a notification through the core; whether it was delivered. */
export async function showTaskNotification(title: string, body: string): Promise<boolean> {
  try {
    await api.app.showSystemNotification(title, body)
    return true
  } catch (error) {
    console.error('[gee-task-notify] showSystemNotification failed:', error)
    return false
  }
}

const hasTitle = (texts: NotificationTexts) => typeof texts.title === 'string' && texts.title.trim() !== ''
const bodyText = (texts: NotificationTexts) => (typeof texts.body === 'string' ? texts.body : '')

/**
 * Switching notifications on: asks for the permission, then posts the preview notification.
 * A delivered preview counts even when the permission answer was negative.
 */
export async function enableSystemNotifications(texts: NotificationTexts): Promise<boolean> {
  if (!hasTitle(texts) || !isInsideShell()) return false
  const granted = await requestNotificationPermission()
  const delivered = await showTaskNotification(texts.title, bodyText(texts))
  return granted || delivered
}

/** Posts an outcome notification when the user switched notifications on. */
export async function notifyTaskOutcome(texts: NotificationTexts): Promise<void> {
  if (!hasTitle(texts) || !isInsideShell() || !readSystemNotificationSettings().enabled) return
  await showTaskNotification(texts.title, bodyText(texts))
}
