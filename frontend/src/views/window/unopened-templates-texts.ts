import { isLanguageCode, type LanguageCode } from '../../i18n/languages'

export interface UnopenedTemplatesTexts {
  /** `{count}` is the number of template files of a delivery that were not opened. */
  message: string
  closeAria: string
}

export const UNOPENED_TEMPLATES_TEXTS: Record<LanguageCode, UnopenedTemplatesTexts> = {
  'zh-CN': {
    message: '一次只打开一个模版文件：另外 {count} 个未打开。',
    closeAria: '关闭提示',
  },
  'en-US': {
    message: 'One template file is opened at a time: {count} other(s) were not opened.',
    closeAria: 'Close the notice',
  },
  'zh-HK': {
    message: '一次只開啟一個範本檔案：另外 {count} 個未開啟。',
    closeAria: '關閉提示',
  },
  'es-ES': {
    message: 'Se abre un archivo de plantilla cada vez: {count} más no se abrieron.',
    closeAria: 'Cerrar el aviso',
  },
  'fr-FR': {
    message: 'Un seul fichier de modèle est ouvert à la fois : {count} autre(s) n’ont pas été ouverts.',
    closeAria: 'Fermer l’avis',
  },
}

export function unopenedTemplatesTextsFor(language: unknown): UnopenedTemplatesTexts {
  return UNOPENED_TEMPLATES_TEXTS[isLanguageCode(language) ? language : 'zh-CN']
}
