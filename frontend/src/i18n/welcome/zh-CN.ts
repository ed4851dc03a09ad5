import type { WelcomeTable } from '../text-tables'

export const zhCN: WelcomeTable = {
  fileImportHint: 'Tessellar Studio 正在初始化，完成后即可导入您的环境模版',
}
