import type { WelcomeTable } from '../text-tables'

export const frFR: WelcomeTable = {
  fileImportHint: 'Tessellar Studio est en cours d’initialisation. Vous pourrez importer votre modèle d’environnement dès qu’il sera prêt.',
}
