import { describe, expect, it } from 'vitest'
import { browserLanguage, checkLanguage, languageLabel, setPageLanguage } from '../../../src/i18n/languages'
import { catalogueFor, MAIN_CATALOGUE, WELCOME_TABLE, welcomeTableFor } from '../../../src/i18n/text-tables'

describe('browserLanguage', () => {
  it.each([
    [['zh-TW'], 'zh-HK'],
    [['zh_Hant_HK'], 'zh-HK'],
    [['zh-MO', 'en-US'], 'zh-HK'],
    [['zh-Hans-CN'], 'zh-CN'],
    [['zh'], 'zh-CN'],
    [['en-GB'], 'en-US'],
    [['pt-BR', 'es-MX'], 'es-ES'],
    [['FR-ca'], 'fr-FR'],
    [['de-DE'], 'zh-CN'],
    [['', 'english'], 'zh-CN'],
    [[], 'zh-CN'],
  ])('%j gives %s', (preferred, expected) => {
    expect(browserLanguage({ languages: preferred })).toBe(expected)
  })

  it('tries the main language after the preferred list', () => {
    expect(browserLanguage({ languages: ['de-DE'], language: 'fr-BE' })).toBe('fr-FR')
  })
})

describe('checkLanguage', () => {
  it.each([
    [' fr-FR ', undefined, 'fr-FR'],
    ['FR-fr', undefined, 'zh-CN'],
    ['', 'en-US', 'en-US'],
    [null, undefined, 'zh-CN'],
    [42, undefined, 'zh-CN'],
  ])('%j (fallback %s) gives %s', (candidate, fallback, expected) => {
    expect(checkLanguage(candidate, fallback as never)).toBe(expected)
  })
})

describe('table look-ups', () => {
  it.each(['de-DE', '', null, undefined])('%j takes zh-CN from the catalogue and en-US from the welcome table', (code) => {
    expect(catalogueFor(code)).toBe(MAIN_CATALOGUE['zh-CN'])
    expect(welcomeTableFor(code)).toBe(WELCOME_TABLE['en-US'])
  })

  it('takes the record of a known code', () => {
    expect(catalogueFor('es-ES')).toBe(MAIN_CATALOGUE['es-ES'])
    expect(welcomeTableFor('zh-HK')).toBe(WELCOME_TABLE['zh-HK'])
  })

  it('names a code outside the menu by the code itself', () => {
    expect(languageLabel('zh-HK')).toBe('繁體中文')
    expect(languageLabel('de-DE')).toBe('de-DE')
  })
})

describe('setPageLanguage', () => {
  it('writes the trimmed code and ignores an empty one', () => {
    setPageLanguage(' es-ES ')
    expect(document.documentElement.lang).toBe('es-ES')
    setPageLanguage('  ')
    expect(document.documentElement.lang).toBe('es-ES')
  })
})
