import type { WelcomeTable } from '../text-tables'

export const esES: WelcomeTable = {
  fileImportHint: 'Tessellar Studio se está iniciando. Podrás importar tu plantilla de entorno en cuanto esté listo.',
}
