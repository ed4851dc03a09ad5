import { readBoundedText } from '../widgets/file-choice'

// Reading a template file chosen in the file dialog. The core refuses texts above this size,
// so a larger file is refused here before it is read into the page and sent over the bridge.
export const TEMPLATE_FILE_MAX_BYTES = 524_288

/** The file's text, or null when it is too large or holds nothing but white space. */
export function readTemplateFile(file: Pick<Blob, 'size' | 'text'>): Promise<string | null> {
  return readBoundedText(file, TEMPLATE_FILE_MAX_BYTES)
}
