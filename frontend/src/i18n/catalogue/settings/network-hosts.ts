// The outside services the application talks to, in the order the Data & Privacy page lists
// them; every language names the same hosts and writes its own purposes.
const NETWORK_HOSTS = [
  'accounts.google.com',
  'oauth2.googleapis.com',
  '*.googleapis.com',
  'dl.google.com',
  'micro.mamba.pm',
  'conda.anaconda.org',
  'pypi.org',
  'updates.tessellar.studio',
] as const

type Purposes = readonly [string, string, string, string, string, string, string, string]

export function networkEndpoints(purposes: Purposes): { host: string; purpose: string }[] {
  return NETWORK_HOSTS.map((host, index) => ({ host, purpose: purposes[index] }))
}

/** The example address of the lab sync field, the same in every language. */
export const LAB_SYNC_URL_PLACEHOLDER = 'https://lab.example.org/tessellar/tessellar_lab_sync.vqs'
