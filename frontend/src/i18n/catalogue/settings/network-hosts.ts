// The outside services the application talks to, in the order the Data & Privacy page lists
// them; every language names the same hosts and writes its own purposes.
export const NETWORK_HOSTS = [
  'accounts.google.com',
  'oauth2.googleapis.com',
  '*.googleapis.com',
  'dl.google.com',
  'conda.anaconda.org',
  'pypi.org',
  'files.pythonhosted.org',
  'download.pytorch.org',
  'updates.tessellar.studio',
] as const

// One purpose per host, in the same order.
type TextEach<T extends readonly unknown[]> = { readonly [K in keyof T]: string }
type Purposes = TextEach<typeof NETWORK_HOSTS>

export function networkEndpoints(purposes: Purposes): { host: string; purpose: string }[] {
  return NETWORK_HOSTS.map((host, index) => ({ host, purpose: purposes[index] }))
}

/** The example address of the lab sync field, the same in every language. */
export const LAB_SYNC_URL_PLACEHOLDER = 'https://lab.example.org/tessellar/tessellar_lab_sync.vqs'
