import type { CountedText } from '../../i18n/counted-text'
import { isLanguageCode, type LanguageCode } from '../../i18n/languages'

export interface UnopenedTemplatesTexts {
  /** `{count}` is the number of template files of a delivery that were not opened. */
  message: CountedText
  closeAria: string
}

export const UNOPENED_TEMPLATES_TEXTS: Record<LanguageCode, UnopenedTemplatesTexts> = {
  'zh-CN': {
    message: { other: '一次只打开一个模版文件：另外 {count} 个未打开。' },
    closeAria: '关闭提示',
  },
  'en-US': {
    message: {
      one: 'One template file is opened at a time: {count} other was not opened.',
      other: 'One template file is opened at a time: {count} others were not opened.',
    },
    closeAria: 'Close the notice',
  },
  'zh-HK': {
    message: { other: '一次只開啟一個範本檔案：另外 {count} 個未開啟。' },
    closeAria: '關閉提示',
  },
  'es-ES': {
    message: {
      one: 'Se abre un archivo de plantilla cada vez: {count} más no se abrió.',
      other: 'Se abre un archivo de plantilla cada vez: {count} más no se abrieron.',
    },
    closeAria: 'Cerrar el aviso',
  },
  'fr-FR': {
    message: {
      one: 'Un seul fichier de modèle est ouvert à la fois : {count} autre n’a pas été ouvert.',
      other: 'Un seul fichier de modèle est ouvert à la fois : {count} autres n’ont pas été ouverts.',
    },
    closeAria: 'Fermer l’avis',
  },
}

export function unopenedTemplatesTextsFor(language: unknown): UnopenedTemplatesTexts {
  return UNOPENED_TEMPLATES_TEXTS[isLanguageCode(language) ? language : 'zh-CN']
}
