import type { WelcomeTable } from '../text-tables'

export const esES: WelcomeTable = {
  next: 'Siguiente',
  prev: 'Atrás',
  complete: { enter: 'Entrar en el espacio de trabajo' },
  fileImportHint: 'Tessellar Studio se está iniciando. Podrás importar tu plantilla de entorno en cuanto esté listo.',
  introLines: [
    '¡Hola! Soy Tessellar Studio, encantado de conocerte',
    'Un espacio de trabajo creado para investigadores geoespaciales',
    'Simplificamos las enredadas topologías de entornos Conda',
    'y damos a tu cómputo y facturación de Google Earth Engine límites claros y visibles',
    'Para que te centres en explorar y descubrir, no en configurar entornos',
    'Ahora, empecemos tu viaje',
  ],
  privacy: {
    agreeAndContinue: 'He leído y acepto las condiciones de privacidad y de uso',
    agreePrefix: 'He leído y acepto la',
    privacyPolicyLabel: 'Política de privacidad',
    agreeConjunction: 'y las',
    userTermsLabel: 'Condiciones de uso',
    title: 'Sobre la privacidad y nuestro acuerdo',
    description:
      'Tus datos geoespaciales y tus credenciales de cómputo están entre tus activos de investigación más valiosos, y su confidencialidad no es negociable. En lugar de páginas de texto legal, aquí tienes lo esencial en tres compromisos serios.',
    commitmentsAriaLabel: 'Tres compromisos de privacidad y datos',
    commitments: [
      {
        label: 'Compromiso I',
        title: 'Primero lo local, sin intermediarios',
        description:
          'Tus datos de investigación, entornos Conda, credenciales de Google y resultados se quedan en este dispositivo. El tráfico de Earth Engine y Google Cloud va de tu dispositivo directamente a Google por HTTPS y nunca pasa por un intermediario nuestro. No podemos abrir tus archivos a distancia, así que haz copias de seguridad como con cualquier trabajo local.',
      },
      {
        label: 'Compromiso II',
        title: 'Contacto mínimo, flujos auditables',
        description:
          'No vendemos datos, no mostramos publicidad, no hacemos análisis de comportamiento ni sincronizamos nada a tus espaldas. Nunca recopilamos tus conjuntos de datos ni tu contraseña de Google, y no se sube automáticamente ninguna telemetría de fallos o de uso. El único contacto que Tessellar Studio hace por su cuenta es consultar la información pública de versiones en su servidor de actualizaciones. El inicio de sesión de Google, la instalación de paquetes y los comentarios van directamente de tu dispositivo al proveedor correspondiente, según sus condiciones.',
      },
      {
        label: 'Compromiso III',
        title: 'Mantener juntos el orden técnico',
        description:
          'Recibes un derecho personal, limitado e intransferible a usar el software, no su propiedad. No lo sometas a ingeniería inversa, no eludas sus protecciones ni redistribuyas sus instaladores sin nuestro permiso por escrito, y no abuses de las interfaces ni de las cuotas de servicios externos. La marca, la interfaz y el código propietario siguen siendo nuestros; los componentes de código abierto conservan sus propias licencias. Los comentarios que nos envíes pueden usarse para mejorar el producto.',
      },
    ],
  },
  changeMachine: {
    title: '¿Vienes de otro ordenador?',
    description: 'Si ya exportaste un paquete de migración (.vqn) en el equipo anterior, valídalo aquí. ¿Empiezas de cero? Simplemente omite este paso.',
    import: 'Importar paquete de migración',
    skip: 'Es un equipo nuevo: omitir',
    parsing: 'Validando el paquete de migración…',
    parsingTitle: 'Validando el paquete de migración',
    parsingDescription: 'Comprobamos la integridad del archivo y las marcas del software antes de continuar.',
    previewTitle: 'El paquete de migración es correcto',
    previewDescription: 'El paquete es válido. No se ha importado nada: este paso solo comprueba lo que contiene.',
    previewSummary: 'Entornos {envs} · Plantillas {templates} · Tareas GEE {gee}',
    reselect: 'Elegir otro archivo',
    failedTitle: 'El paquete de migración no superó la validación',
    failedDescription: 'Confirma que el archivo se exportó con «Migración en un clic» de Tessellar Studio, o elige otro archivo.',
    emptyFile: 'El paquete de migración está vacío',
    tooLarge: 'El paquete de migración supera los 32 MiB y no se puede comprobar',
    notReady: 'El paquete de migración no superó la validación',
  },
  environment: {
    setupFailed: 'No se pudo configurar el entorno. Vuelve a intentarlo o continúa sin él.',
    retry: 'Reintentar',
    skip: 'Continuar sin ella',
    cancel: 'Cancelar',
    failureKinds: {
      cancelled: 'La configuración se canceló, como pediste.',
      serverError: 'El servidor de descargas respondió con un error (HTTP {status}).',
      stalled: 'La descarga se detuvo: no llegó nada más después de {received}.',
      timedOut: 'La descarga tardó demasiado y se detuvo.',
      networkDown: 'No se pudo conectar con el servidor de descargas. Comprueba la red y vuelve a intentarlo.',
      writeFailed: 'No se pudo escribir en el disco el archivo descargado.',
      toolMissing: 'Falta un programa que la configuración necesita: {tool}.',
    },
    skipHint: 'Puedes instalar la cadena de herramientas local más tarde: al crear un entorno se ofrece de nuevo la instalación.',
    description: [
      {
        title: 'Preparando un espacio de investigación limpio y aislado',
        description: [
          'Descargando las dependencias necesarias',
          'Instalando las dependencias necesarias',
          'Construyendo el entorno aislado local',
          'Puede tardar unos minutos: aprovecha para tomar algo',
          'Importando con seguridad los componentes básicos de Google Cloud SDK',
          'Verificando la configuración del entorno',
        ],
      },
      { title: 'Todo listo', description: [] },
    ],
  },
  login: [
    {
      title: 'Conecta el cómputo en la nube de Google Earth Engine',
      description: 'Inicia sesión con tu cuenta de Google Cloud para que Tessellar Studio acceda a tus datos de Earth Engine.',
    },
    {
      title: 'Verificando de extremo a extremo con Google…',
      description:
        'Completa la autorización oficial de Google en la ventana del navegador. Las credenciales vuelven directamente a este dispositivo, sin salir de tu entorno aislado local.',
    },
    {
      title: 'Canal de cómputo local establecido',
      description: 'Tus credenciales de Google se guardan en este dispositivo, en la configuración privada de Google Cloud de Tessellar Studio.',
    },
    {
      error_title: 'No se pudo completar la verificación con Google',
    },
  ],
  loginNoToolchain: {
    title: 'El inicio de sesión de Google necesita la cadena de herramientas local',
    description:
      'La cadena de herramientas local aún no está instalada, así que no se puede iniciar sesión en Google. Instálala ahora, o explora primero e inicia sesión más tarde.',
  },
  loginSkipped: {
    title: 'Inicio de sesión de Google omitido',
    description: 'Puedes iniciar sesión más tarde en Ajustes, en Google Cloud.',
  },
  loginActions: {
    start: 'Conectar Google',
    waiting: 'Esperando la autorización…',
    retry: 'Reintentar',
    refresh: 'Actualizar estado',
    skip: 'Explorar primero',
    install: 'Instalar la cadena de herramientas',
  },
  hello: { title: 'Te damos la bienvenida' },
}
