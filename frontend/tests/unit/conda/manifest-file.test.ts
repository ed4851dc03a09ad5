import { describe, expect, it, vi } from 'vitest'
import { MANIFEST_FILE_MAX_BYTES, readManifestFile } from '../../../src/conda/manifest-file'

describe('a manifest chosen for import', () => {
  it.each([
    ['a manifest', 'name: geo\n', 'name: geo\n'],
    ['only white space', ' \n\t ', null],
  ])('%s', async (_case, content, text) => {
    expect(await readManifestFile(new Blob([content]))).toBe(text)
  })

  it('is not read at all when it is larger than the core accepts', async () => {
    const read = vi.fn(async () => 'name: geo\n')
    expect(await readManifestFile({ size: MANIFEST_FILE_MAX_BYTES, text: read })).toBe('name: geo\n')
    expect(await readManifestFile({ size: MANIFEST_FILE_MAX_BYTES + 1, text: read })).toBeNull()
    expect(read).toHaveBeenCalledTimes(1)
  })
})
