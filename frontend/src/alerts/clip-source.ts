// WebKitGTK's media player takes only web, file and blob addresses: a clip served under the
// application's own URL scheme is handed to it as a blob of the clip's bytes instead.
const PLAYABLE_PROTOCOLS = new Set(['http:', 'https:', 'blob:', 'data:', 'file:'])

const blobs = new Map<string, Promise<string>>()

async function blobAddress(address: string): Promise<string> {
  const response = await fetch(address)
  if (!response.ok) throw new Error(`clip ${address} answered ${response.status}`)
  return URL.createObjectURL(new Blob([await response.arrayBuffer()], { type: 'audio/mpeg' }))
}

/** An address of the clip that the web view's player accepts; each clip is read once per window. */
export function playableClipAddress(clip: string): Promise<string> {
  const address = new URL(clip, window.location.href).href
  if (PLAYABLE_PROTOCOLS.has(new URL(address).protocol)) return Promise.resolve(clip)
  let pending = blobs.get(address)
  if (!pending) {
    pending = blobAddress(address)
    blobs.set(address, pending)
    // A failed read is tried again at the next sound.
    pending.catch(() => blobs.delete(address))
  }
  return pending
}
