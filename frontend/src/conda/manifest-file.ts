import { readBoundedText } from '../widgets/file-choice'

// Reading an environment manifest chosen for import. The core refuses manifests above this
// size, so a larger file is refused here before it is read into the page and sent over the bridge.
export const MANIFEST_FILE_MAX_BYTES = 8_388_608

/** The file's text, or null when it is too large or holds nothing but white space. */
export function readManifestFile(file: Pick<Blob, 'size' | 'text'>): Promise<string | null> {
  return readBoundedText(file, MANIFEST_FILE_MAX_BYTES)
}
