import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { attachConsole, stripColourSequences } from '../../../src/shell/log-console'
import { installFakeShell, removeFakeShell } from '../support/fake-shell'

describe('log forwarding', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    removeFakeShell()
    vi.useRealTimers()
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
  ] as const)('writes level %i with console.%s once the delay has passed', async (level, method) => {
    const shell = installFakeShell()
    const spy = vi.spyOn(console, method).mockImplementation(() => {})
    await attachConsole({ delayMs: 100, maxPending: 10 })
    shell.deliver('log://log', { level, message: '\u001b[33mstarted\u001b[0m' })
    expect(spy).not.toHaveBeenCalled()
    vi.advanceTimersByTime(100)
    expect(spy).toHaveBeenCalledWith('started')
  })

  it('writes a flood as one call per run of a level, newest records only', async () => {
    const shell = installFakeShell()
    const info = vi.spyOn(console, 'info').mockImplementation(() => {})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await attachConsole({ delayMs: 100, maxPending: 3 })
    for (let i = 1; i <= 1000; i += 1) shell.deliver('log://log', { level: 3, message: `line ${i}` })
    shell.deliver('log://log', { level: 4, message: 'careful' })
    shell.deliver('log://log', { level: 3, message: 'after' })
    vi.advanceTimersByTime(100)
    expect(warn.mock.calls).toEqual([
      ['[log] 999 earlier records are not shown here; the log file has them'],
      ['careful'],
    ])
    expect(info.mock.calls).toEqual([['line 1000'], ['after']])

    // The next record starts a new batch.
    shell.deliver('log://log', { level: 3, message: 'later' })
    vi.advanceTimersByTime(100)
    expect(info).toHaveBeenLastCalledWith('later')
    expect(warn).toHaveBeenCalledTimes(2)
  })
})
