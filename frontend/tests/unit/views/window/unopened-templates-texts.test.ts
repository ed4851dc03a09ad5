import { describe, expect, it } from 'vitest'
import { LANGUAGE_CODES } from '../../../../src/i18n/languages'
import { UNOPENED_TEMPLATES_TEXTS, unopenedTemplatesTextsFor } from '../../../../src/views/window/unopened-templates-texts'

describe('the notice of template files not opened', () => {
  it('names the count in each of the five languages and has a close label', () => {
    for (const code of LANGUAGE_CODES) {
      const texts = UNOPENED_TEMPLATES_TEXTS[code]
      expect(texts.message, code).toContain('{count}')
      expect(texts.closeAria, code).not.toBe('')
    }
    expect(unopenedTemplatesTextsFor('xx')).toBe(UNOPENED_TEMPLATES_TEXTS['zh-CN'])
  })
})
