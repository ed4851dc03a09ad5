// The file a file input was given; the input is emptied at once so that choosing the same file
// again reports a change again.
export function takeChosenFile(event: Event): File | null {
  const input = event.target as HTMLInputElement
  const file = input.files?.[0] ?? null
  input.value = ''
  return file
}

/** The file's text, or null when it is larger than `maxBytes` (then left unread) or holds nothing but white space. */
export async function readBoundedText(file: Pick<Blob, 'size' | 'text'>, maxBytes: number): Promise<string | null> {
  if (file.size > maxBytes) return null
  const text = await file.text()
  return text.trim() === '' ? null : text
}
