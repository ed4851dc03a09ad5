import { isLanguageCode, type LanguageCode } from '../i18n/languages'

export interface ToastTexts {
  title: string
  message: string
  closeAria: string
}

export const TOAST_TEXTS: Record<LanguageCode, ToastTexts> = {
  'zh-CN': {
    title: 'Tessellar Studio 似乎遇到了一个小插曲',
    message: '别担心，当前的数据已安全暂存。你可以重新加载一下试试。',
    closeAria: '关闭',
  },
  'en-US': {
    title: 'Tessellar Studio ran into a small hiccup',
    message: "Don't worry — your data is safely preserved. You can try to reload it.",
    closeAria: 'Close',
  },
  'zh-HK': {
    title: 'Tessellar Studio 似乎遇到了一個小插曲',
    message: '別擔心，目前的資料已安全暫存。你可以重新加載一下試試。',
    closeAria: '關閉',
  },
  'es-ES': {
    title: 'Tessellar Studio ha tenido un contratiempo',
    message: 'No te preocupes: tus datos están a salvo. Puedes recargar e intentarlo de nuevo.',
    closeAria: 'Cerrar',
  },
  'fr-FR': {
    title: 'Tessellar Studio a rencontré un petit contretemps',
    message: 'Ne vous inquiétez pas : vos données sont en sécurité. Vous pouvez recharger et réessayer.',
    closeAria: 'Fermer',
  },
}

export function toastTextsFor(language: unknown): ToastTexts {
  return TOAST_TEXTS[isLanguageCode(language) ? language : 'zh-CN']
}
