// The file a file input was given; the input is emptied at once so that choosing the same file
// again reports a change again.
export function takeChosenFile(event: Event): File | null {
  const input = event.target as HTMLInputElement
  const file = input.files?.[0] ?? null
  input.value = ''
  return file
}
