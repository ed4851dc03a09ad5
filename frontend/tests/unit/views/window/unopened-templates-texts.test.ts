import { describe, expect, it } from 'vitest'
import { countedText } from '../../../../src/i18n/counted-text'
import { LANGUAGE_CODES } from '../../../../src/i18n/languages'
import { UNOPENED_TEMPLATES_TEXTS, unopenedTemplatesTextsFor } from '../../../../src/views/window/unopened-templates-texts'

describe('the notice of template files not opened', () => {
  it('names the count in each of the five languages and has a close label', () => {
    for (const code of LANGUAGE_CODES) {
      const texts = UNOPENED_TEMPLATES_TEXTS[code]
      expect(Object.values(texts.message).every((form) => form.includes('{count}')), code).toBe(true)
      expect(texts.closeAria, code).not.toBe('')
    }
    expect(unopenedTemplatesTextsFor('xx')).toBe(UNOPENED_TEMPLATES_TEXTS['zh-CN'])
  })

  it.each([
    ['en-US', 1, 'One template file is opened at a time: 1 other was not opened.'],
    ['en-US', 4, 'One template file is opened at a time: 4 others were not opened.'],
    ['fr-FR', 1, 'Un seul fichier de modèle est ouvert à la fois : 1 autre n’a pas été ouvert.'],
    ['es-ES', 2, 'Se abre un archivo de plantilla cada vez: 2 más no se abrieron.'],
    ['zh-HK', 1, '一次只開啟一個範本檔案：另外 1 個未開啟。'],
  ])('in %s names %d unopened files in the right number', (code, count, message) => {
    expect(countedText(unopenedTemplatesTextsFor(code).message, code, count)).toBe(message)
  })
})
