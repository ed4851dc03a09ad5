import type { WelcomeTable } from '../text-tables'

export const zhHK: WelcomeTable = {
  fileImportHint: 'Tessellar Studio 正在初始化，完成後即可匯入您的環境範本',
}
