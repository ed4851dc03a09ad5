import { describe, expect, it } from 'vitest'
import { LANGUAGE_CODES } from '../../../../src/i18n/languages'
import { QUIT_TEXTS, quitTextsFor, runningTasksOf } from '../../../../src/views/window/quit-texts'

describe('the quit question', () => {
  it('is asked in each of the five languages, naming the task count', () => {
    for (const code of LANGUAGE_CODES) {
      const texts = QUIT_TEXTS[code]
      expect(texts.message, code).toContain('{count}')
      expect(new Set([texts.title, texts.stopAndQuit, texts.keepWindow]).size, code).toBe(3)
    }
    expect(quitTextsFor('fr-FR').keepWindow).toBe('Garder la fenêtre')
    expect(quitTextsFor('xx')).toBe(QUIT_TEXTS['zh-CN'])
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
