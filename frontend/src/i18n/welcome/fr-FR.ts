import type { WelcomeTable } from '../text-tables'

export const frFR: WelcomeTable = {
  next: 'Étape suivante',
  prev: 'Retour',
  complete: { enter: 'Entrer dans l’espace de travail' },
  fileImportHint: 'Tessellar Studio est en cours d’initialisation. Vous pourrez importer votre modèle d’environnement dès qu’il sera prêt.',
  introLines: [
    'Bonjour ! Je suis Tessellar Studio, ravi de vous rencontrer',
    'Un espace de travail conçu pour les chercheurs en géospatial',
    'Nous simplifions les topologies d’environnements Conda enchevêtrées',
    'et donnons à votre calcul et à votre facturation Google Earth Engine des limites claires et visibles',
    'Pour que vous vous consacriez à l’exploration et à la découverte, pas à la configuration',
    'Maintenant, commençons votre voyage',
  ],
  privacy: {
    agreeAndContinue: 'J’ai lu et j’accepte les conditions de confidentialité et d’utilisation',
    agreePrefix: 'J’ai lu et j’accepte la',
    privacyPolicyLabel: 'Politique de confidentialité',
    agreeConjunction: 'et les',
    userTermsLabel: 'Conditions d’utilisation',
    title: 'De la confidentialité, et de notre accord',
    description:
      'Vos données géospatiales et vos identifiants de calcul comptent parmi vos ressources de recherche les plus précieuses, et leur confidentialité n’est pas négociable. Plutôt que des pages de texte juridique, voici l’essentiel en trois engagements sérieux.',
    commitmentsAriaLabel: 'Trois engagements sur la confidentialité et les données',
    commitments: [
      {
        label: 'Engagement I',
        title: 'Local d’abord, aucun relais',
        description:
          'Vos données de recherche, environnements Conda, identifiants Google et résultats restent sur cet appareil. Le trafic Earth Engine et Google Cloud va directement de votre appareil à Google en HTTPS et ne passe jamais par un relais à nous. Nous ne pouvons pas ouvrir vos fichiers à distance : faites donc vos sauvegardes comme pour tout travail local.',
      },
      {
        label: 'Engagement II',
        title: 'Contact minimal, flux vérifiables',
        description:
          'Nous ne vendons pas de données, n’affichons pas de publicité, ne faisons pas d’analyse comportementale et ne synchronisons rien à votre insu. Nous ne collectons jamais vos jeux de données ni votre mot de passe Google, et aucune télémétrie de plantage ou d’usage n’est envoyée automatiquement. Le seul contact que Tessellar Studio établit de lui-même consiste à lire les informations publiques de version sur son serveur de mises à jour. La connexion Google, l’installation de paquets et vos retours vont directement de votre appareil au fournisseur concerné, selon ses conditions.',
      },
      {
        label: 'Engagement III',
        title: 'Préserver ensemble l’ordre technique',
        description:
          'Vous recevez un droit personnel, limité et non transférable d’utiliser le logiciel, et non sa propriété. Ne le soumettez pas à l’ingénierie inverse, ne contournez pas ses protections et ne redistribuez pas ses installateurs sans notre autorisation écrite ; n’abusez pas non plus des interfaces ou des quotas de services tiers. La marque, l’interface et le code propriétaire restent les nôtres ; les composants open source conservent leurs propres licences. Les retours que vous nous envoyez peuvent servir à améliorer le produit.',
      },
    ],
  },
  changeMachine: {
    title: 'Vous venez d’un autre ordinateur ?',
    description: 'Si vous avez déjà exporté un paquet de migration (.vqn) sur l’ancienne machine, vérifiez-le ici. Vous partez de zéro ? Passez simplement cette étape.',
    import: 'Importer un paquet de migration',
    skip: 'C’est une nouvelle machine : passer',
    parsing: 'Vérification du paquet de migration…',
    parsingTitle: 'Vérification du paquet de migration',
    parsingDescription: 'Nous contrôlons l’intégrité du fichier et les marqueurs du logiciel avant de continuer.',
    previewTitle: 'Le paquet de migration est correct',
    previewDescription: 'Le paquet est valide. Rien n’a été importé : cette étape vérifie seulement ce qu’il contient.',
    previewSummary: 'Environnements {envs} · Modèles {templates} · Tâches GEE {gee}',
    reselect: 'Choisir un autre fichier',
    failedTitle: 'Le paquet de migration n’a pas passé la vérification',
    failedDescription: 'Vérifiez que ce fichier a été exporté avec « Migration en un clic » de Tessellar Studio, ou choisissez un autre fichier.',
    emptyFile: 'Le paquet de migration est vide',
    tooLarge: 'Le paquet de migration dépasse 32 Mio et ne peut pas être vérifié',
    notReady: 'Le paquet de migration n’a pas passé la vérification',
  },
  environment: {
    setupFailed: 'La configuration de l’environnement a échoué. Réessayez, ou continuez sans.',
    retry: 'Réessayer',
    skip: 'Continuer sans elle',
    cancel: 'Annuler',
    failureKinds: {
      cancelled: 'La configuration a été annulée, comme demandé.',
      serverError: 'Le serveur de téléchargement a répondu par une erreur (HTTP {status}).',
      stalled: 'Le téléchargement est bloqué : plus rien n’est arrivé après {received}.',
      timedOut: 'Le téléchargement a pris trop de temps et a été arrêté.',
      networkDown: 'Impossible de joindre le serveur de téléchargement. Vérifiez votre réseau et réessayez.',
      writeFailed: 'Le fichier téléchargé n’a pas pu être écrit sur le disque.',
      toolMissing: 'Un programme nécessaire à la configuration est absent : {tool}.',
    },
    skipHint: 'Vous pourrez installer la chaîne d’outils locale plus tard : la création d’un environnement propose à nouveau l’installation.',
    description: [
      {
        title: 'Préparation d’un espace de recherche propre et isolé',
        description: [
          'Téléchargement des dépendances nécessaires',
          'Installation des dépendances nécessaires',
          'Construction du bac à sable local',
          'Cela peut prendre quelques minutes : le temps d’aller vous chercher un café',
          'Import sécurisé des composants de base de Google Cloud SDK',
          'Vérification de la configuration de l’environnement',
        ],
      },
      { title: 'Tout est prêt', description: [] },
    ],
  },
  login: [
    {
      title: 'Connectez le calcul cloud de Google Earth Engine',
      description: 'Connectez-vous avec votre compte Google Cloud pour que Tessellar Studio accède à vos données Earth Engine.',
    },
    {
      title: 'Vérification de bout en bout avec Google…',
      description:
        'Terminez l’autorisation officielle de Google dans la fenêtre du navigateur. Les identifiants reviennent directement sur cet appareil, sans quitter votre bac à sable local.',
    },
    {
      title: 'Canal de calcul local établi',
      description: 'Vos identifiants Google sont conservés sur cet appareil, dans la configuration Google Cloud privée de Tessellar Studio.',
    },
    {
      error_title: 'Impossible de terminer la vérification avec Google',
    },
  ],
  loginNoToolchain: {
    title: 'La connexion Google nécessite la chaîne d’outils locale',
    description:
      'La chaîne d’outils locale n’est pas encore installée : la connexion Google ne peut pas démarrer. Installez-la maintenant, ou explorez d’abord et connectez-vous plus tard.',
  },
  loginSkipped: {
    title: 'Connexion Google ignorée',
    description: 'Vous pourrez vous connecter plus tard dans Réglages, rubrique Google Cloud.',
  },
  loginActions: {
    start: 'Connecter Google',
    waiting: 'En attente de l’autorisation…',
    retry: 'Réessayer',
    refresh: 'Actualiser l’état',
    skip: 'Explorer d’abord',
    install: 'Installer la chaîne d’outils',
  },
  hello: { title: 'Bienvenue' },
}
