import type { CountedText } from '../../i18n/counted-text'
import { isLanguageCode, type LanguageCode } from '../../i18n/languages'

export interface QuitTexts {
  title: string
  /** `{count}` is the number of running tasks. */
  message: CountedText
  stopAndQuit: string
  keepWindow: string
}

export const QUIT_TEXTS: Record<LanguageCode, QuitTexts> = {
  'zh-CN': {
    title: '仍有任务在运行',
    message: { other: '{count} 个任务仍在运行。退出将停止这些任务。' },
    stopAndQuit: '停止任务并退出',
    keepWindow: '保留窗口',
  },
  'en-US': {
    title: 'Tasks are still running',
    message: { one: '{count} task is still running. Quitting stops it.', other: '{count} tasks are still running. Quitting stops them.' },
    stopAndQuit: 'Stop tasks and quit',
    keepWindow: 'Keep window',
  },
  'zh-HK': {
    title: '仍有任務在運行',
    message: { other: '{count} 個任務仍在運行。退出將停止這些任務。' },
    stopAndQuit: '停止任務並退出',
    keepWindow: '保留視窗',
  },
  'es-ES': {
    title: 'Aún hay tareas en curso',
    message: { one: '{count} tarea sigue en curso. Al salir se detendrá.', other: '{count} tareas siguen en curso. Al salir se detendrán.' },
    stopAndQuit: 'Detener tareas y salir',
    keepWindow: 'Mantener la ventana',
  },
  'fr-FR': {
    title: 'Des tâches sont encore en cours',
    message: { one: '{count} tâche est encore en cours. Quitter l’arrête.', other: '{count} tâches sont encore en cours. Quitter les arrête.' },
    stopAndQuit: 'Arrêter les tâches et quitter',
    keepWindow: 'Garder la fenêtre',
  },
}

export function quitTextsFor(language: unknown): QuitTexts {
  return QUIT_TEXTS[isLanguageCode(language) ? language : 'zh-CN']
}

/** The running-task count of an "app-quit-requested" payload, at least 1. */
export function runningTasksOf(payload: unknown): number {
  const count = (payload as { runningTasks?: unknown } | null)?.runningTasks
  return typeof count === 'number' && Number.isInteger(count) && count > 0 ? count : 1
}
