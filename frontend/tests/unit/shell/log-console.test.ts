import { afterEach, describe, expect, it, vi } from 'vitest'
import { attachConsole, stripColourSequences } from '../../../src/shell/log-console'
import { installFakeShell, removeFakeShell } from '../support/fake-shell'

describe('log forwarding', () => {
  afterEach(() => {
    removeFakeShell()
    vi.restoreAllMocks()
  })

  it('removes terminal colour sequences', () => {
    expect(stripColourSequences('\u001b[32m[INFO]\u001b[0m ready \u001b[1;31mred\u001b[0m')).toBe('[INFO] ready red')
  })

  it.each([
    [1, 'trace'],
    [2, 'debug'],
    [3, 'info'],
    [4, 'warn'],
    [5, 'error'],
    [9, 'info'],
  ] as const)('writes level %i with console.%s', async (level, method) => {
    const shell = installFakeShell()
    const spy = vi.spyOn(console, method).mockImplementation(() => {})
    await attachConsole()
    shell.deliver('log://log', { level, message: '\u001b[33mstarted\u001b[0m' })
    expect(spy).toHaveBeenCalledWith('started')
  })
})
