import { describe, expect, it } from 'vitest'
import { countedText } from '../../../../src/i18n/counted-text'
import { LANGUAGE_CODES } from '../../../../src/i18n/languages'
import { QUIT_TEXTS, quitTextsFor, runningTasksOf } from '../../../../src/views/window/quit-texts'

describe('the quit question', () => {
  it('is asked in each of the five languages, naming the task count', () => {
    for (const code of LANGUAGE_CODES) {
      const texts = QUIT_TEXTS[code]
      expect(Object.values(texts.message).every((form) => form.includes('{count}')), code).toBe(true)
      expect(new Set([texts.title, texts.stopAndQuit, texts.keepWindow]).size, code).toBe(3)
    }
    expect(quitTextsFor('fr-FR').keepWindow).toBe('Garder la fenêtre')
    expect(quitTextsFor('xx')).toBe(QUIT_TEXTS['zh-CN'])
  })

  it.each([
    ['en-US', 1, '1 task is still running. Quitting stops it.'],
    ['en-US', 2, '2 tasks are still running. Quitting stops them.'],
    ['es-ES', 1, '1 tarea sigue en curso. Al salir se detendrá.'],
    ['fr-FR', 1, '1 tâche est encore en cours. Quitter l’arrête.'],
    ['fr-FR', 3, '3 tâches sont encore en cours. Quitter les arrête.'],
    ['zh-CN', 1, '1 个任务仍在运行。退出将停止这些任务。'],
  ])('in %s says %d running tasks in the right number', (code, count, message) => {
    expect(countedText(quitTextsFor(code).message, code, count)).toBe(message)
  })

  it.each([
    [{ runningTasks: 3 }, 3],
    [{ runningTasks: 0 }, 1],
    [{ runningTasks: 1.5 }, 1],
    [{ runningTasks: '2' }, 1],
    [null, 1],
  ])('reads the running-task count of %j as %d', (payload, count) => {
    expect(runningTasksOf(payload)).toBe(count)
  })
})
