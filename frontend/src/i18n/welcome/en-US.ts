// Reference language of the welcome table: every other language holds exactly these keys.
export const enUS = {
  next: 'Next step',
  prev: 'Back',
  complete: { enter: 'Enter workspace' },
  fileImportHint: "Tessellar Studio is initializing. You can import your environment template once it's ready.",
  introLines: [
    "Hi! I'm Tessellar Studio — great to meet you",
    'A workspace built for geospatial researchers',
    'We simplify messy Conda environment topologies',
    'and give your Google Earth Engine compute and billing clear, visible boundaries',
    'So you can focus on exploration and discovery — not environment setup',
    "Now, let's begin your journey",
  ],
  privacy: {
    agreeAndContinue: 'I have read and agree to the privacy & user terms',
    agreePrefix: 'I have read and agree to the',
    privacyPolicyLabel: 'Privacy Policy',
    agreeConjunction: 'and the',
    userTermsLabel: 'User Terms',
    title: 'On privacy, and our agreement',
    description:
      'Your geospatial data and compute credentials are among your most valuable research assets, and keeping them confidential is not negotiable. Instead of pages of legal text, here are the essentials as three serious commitments.',
    commitmentsAriaLabel: 'Three privacy and data commitments',
    commitments: [
      {
        label: 'Commitment I',
        title: 'Local-first, zero relay',
        description:
          'Your research data, conda environments, Google credentials and results stay on this device. Earth Engine and Google Cloud traffic goes from your device straight to Google over HTTPS and never passes through a relay of ours. We cannot open your files remotely, so keep backups as you would for any local work.',
      },
      {
        label: 'Commitment II',
        title: 'Minimal contact, auditable flows',
        description:
          'We do not sell data, show advertising, run behavioural analytics or sync anything behind your back. We never collect your research data sets or your Google password, and no crash or usage telemetry is uploaded automatically. The only contact Tessellar Studio makes on its own is fetching public release information from its update server. Google sign-in, package installation and feedback go directly from your device to the provider concerned, under that provider’s terms.',
      },
      {
        label: 'Commitment III',
        title: 'Shared upkeep of technical order',
        description:
          'You receive a personal, limited, non-transferable right to use the software, not ownership of it. Please do not reverse-engineer it, circumvent its protections or redistribute its installers without our written permission, and do not abuse the interfaces or quotas of outside services. The brand, the interface and the proprietary code remain ours; open-source components keep their own licences. Feedback you send us may be used to improve the product.',
      },
    ],
  },
  changeMachine: {
    title: 'Migrating from another computer?',
    description: 'If you already exported a migration pack (.vqn) on the old machine, validate it here. Starting fresh? Just skip.',
    import: 'Import migration pack',
    skip: 'This is a new machine — skip',
    parsing: 'Validating migration pack…',
    parsingTitle: 'Validating migration pack',
    parsingDescription: 'We check file integrity and software markers before continuing.',
    previewTitle: 'Migration pack looks good',
    previewDescription: 'The pack is valid. Nothing has been imported: this step only checks what the pack holds.',
    previewSummary: 'Envs {envs} · Templates {templates} · GEE tasks {gee}',
    reselect: 'Choose another file',
    failedTitle: 'Migration pack failed validation',
    failedDescription:
      'Please confirm this file was exported via Tessellar Studio “One-click migrate”, or choose another file.',
    emptyFile: 'Migration pack is empty',
    tooLarge: 'Migration pack is larger than 32 MiB and cannot be checked',
    notReady: 'Migration pack did not pass validation',
  },
  environment: {
    setupFailed: 'Environment setup failed. Try again, or continue without it.',
    retry: 'Try again',
    skip: 'Continue without it',
    cancel: 'Cancel',
    failureKinds: {
      cancelled: 'Setup was cancelled, as you asked.',
      serverError: 'The download server answered with an error (HTTP {status}).',
      stalled: 'The download stalled: nothing more came after {received}.',
      timedOut: 'The download took too long and was stopped.',
      networkDown: 'The download server could not be reached. Check your network and try again.',
      writeFailed: 'The downloaded file could not be written to disk.',
      toolMissing: 'A program setup needs is missing: {tool}.',
    },
    skipHint: 'You can install the local toolchain later: creating an environment offers the installation again.',
    description: [
      {
        title: 'Preparing a clean, isolated research workspace',
        description: [
          'Downloading required dependencies',
          'Installing required dependencies',
          'Building the local sandbox',
          'This may take a few minutes — feel free to grab a drink',
          'Safely importing Google Cloud SDK core components',
          'Verifying environment configuration',
        ],
      },
      { title: 'All set', description: [] as string[] },
    ],
  },
  login: [
    {
      title: 'Connect Google Earth Engine cloud compute',
      description: 'Sign in with your Google Cloud account so Tessellar Studio can reach your Earth Engine data.',
    },
    {
      title: 'Running end-to-end verification with Google…',
      description:
        'Finish Google’s official authorization in the browser window. Credentials return directly to this device, entirely inside your local sandbox.',
    },
    {
      title: 'Local compute channel established',
      description: 'Your Google credentials are kept on this device, in Tessellar Studio’s private Google Cloud configuration.',
    },
    {
      error_title: 'Could not finish end-to-end verification with Google',
    },
  ],
  loginNoToolchain: {
    title: 'Google sign-in needs the local toolchain',
    description:
      'The local toolchain is not installed yet, so Google sign-in cannot start. Install it now, or explore first and sign in later.',
  },
  loginSkipped: {
    title: 'Google sign-in skipped',
    description: 'You can sign in later in Settings, under Google Cloud.',
  },
  loginActions: {
    start: 'Connect Google',
    waiting: 'Waiting for authorization…',
    retry: 'Try again',
    refresh: 'Refresh status',
    skip: 'Explore first',
    install: 'Install the toolchain',
  },
  hello: { title: 'Welcome back' },
}
