import { describe, expect, it, vi } from 'vitest'
import { readTemplateFile, TEMPLATE_FILE_MAX_BYTES } from '../../../src/conda/template-file'

describe('a chosen template file', () => {
  it.each([
    ['a template text', '{"name":"a"}', '{"name":"a"}'],
    ['an empty file', '', null],
    ['only white space', ' \n\t ', null],
    ['exactly the largest size', 'x'.repeat(TEMPLATE_FILE_MAX_BYTES), 'x'.repeat(TEMPLATE_FILE_MAX_BYTES)],
  ])('%s', async (_case, content, text) => {
    expect(await readTemplateFile(new Blob([content]))).toBe(text)
  })

  it('is not read at all when it is larger than the core accepts', async () => {
    const read = vi.fn(async () => 'x')
    expect(await readTemplateFile({ size: TEMPLATE_FILE_MAX_BYTES + 1, text: read })).toBeNull()
    expect(read).not.toHaveBeenCalled()
  })
})
