// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createTemplateIntake } from '../../../src/startup/template-intake'
import { drainTemplateQueue, normaliseTemplatePaths } from '../../../src/startup/template-paths'
import { APP_TIMINGS } from '../../../src/startup/timings'

describe('normaliseTemplatePaths', () => {
  it.each([
    ['a bare list', ['/a/x.vqt'], ['/a/x.vqt']],
    ['an object with paths', { paths: ['/a/x.vqt'] }, ['/a/x.vqt']],
    ['an object with argv', { argv: ['/app/bin', '/a/x.vqt'] }, ['/a/x.vqt']],
    ['paths before argv', { paths: ['/p.vqt'], argv: ['/q.vqt'] }, ['/p.vqt']],
    ['nothing usable', { other: 1 }, []],
    ['non-text entries', [3, null, '/a/x.vqt'], ['/a/x.vqt']],
    ['blanks and quotes', ['  "/a/x.vqt"  ', "'/b/y.VQT'", '""'], ['/a/x.vqt', '/b/y.VQT']],
    ['only one quote is removed from each end', ['""/a/x.vqt""'], []],
    ['other extensions', ['/a/x.vqs', '/a/x.vqt.bak', '/a/vqt'], []],
    ['duplicates', ['/a/x.vqt', '/a/x.vqt', '/b.vqt'], ['/a/x.vqt', '/b.vqt']],
    ['a file URL with an encoded space', ['file:///Users/lab/My%20Env.VQT'], ['/Users/lab/My Env.VQT']],
    ['a file URL with a drive letter', ['file:///C:/Labs/env.vqt'], ['C:/Labs/env.vqt']],
    ['an unparsable file URL stays as it is', ['file://bad host/x.vqt'], ['file://bad host/x.vqt']],
    ['a badly encoded file URL stays as it is', ['file:///a%E0%A4%A.vqt'], ['file:///a%E0%A4%A.vqt']],
  ])('%s', (_case, payload, expected) => {
    expect(normaliseTemplatePaths(payload)).toEqual(expected)
  })
})

describe('drainTemplateQueue', () => {
  it.each([
    ['batches until an empty one', [['/a.vqt', '/b.vqt'], ['/c.vqt', 'notes.txt'], []], { first: ['/a.vqt', '/b.vqt'], total: 3 }, 3],
    ['a first answer that is empty', [[]], { first: [], total: 0 }, 1],
    ['an answer that is no list', [null], { first: [], total: 0 }, 1],
    ['an announcement still queued counts once', [['/a.vqt', '/b.vqt'], ['/c.vqt'], []], { first: ['/a.vqt', '/b.vqt'], total: 3 }, 3, { paths: ['/a.vqt'] }],
    ['an announcement the queue no longer holds', [[]], { first: ['/a.vqt'], total: 1 }, 1, { paths: ['/a.vqt'] }],
  ])('%s', async (_case, answers, expected, calls, announced?: unknown) => {
    const take = vi.fn(async () => answers.shift())
    expect(await drainTemplateQueue(take, announced)).toEqual(expected)
    expect(take).toHaveBeenCalledTimes(calls)
  })
})

describe('template-file intake', () => {
  let welcomeDone: boolean | null
  const host = {
    welcomeDone: () => welcomeDone,
    showImportHint: vi.fn(),
    openInWorkspace: vi.fn(async () => {}),
    nextRender: async () => {},
  }

  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(0)
    welcomeDone = true
    host.showImportHint.mockClear()
    host.openInWorkspace.mockClear()
  })
  afterEach(() => vi.useRealTimers())

  const intake = () => createTemplateIntake(host, APP_TIMINGS)

  it('imports only the first path of a batch', async () => {
    await intake().handle(['/a.vqt', '/b.vqt', '/c.vqt'])
    expect(host.openInWorkspace.mock.calls).toEqual([['/a.vqt']])
  })

  it('imports a path from the event and the drain once, and again after 2 s', async () => {
    const handler = intake()
    await handler.handle({ paths: ['/a.vqt'] })
    vi.advanceTimersByTime(1999)
    await handler.handle(['/a.vqt'])
    expect(host.openInWorkspace).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(1)
    await handler.handle(['/a.vqt'])
    expect(host.openInWorkspace).toHaveBeenCalledTimes(2)
  })

  it('drops the path it is still opening however long that takes, and takes another meanwhile', async () => {
    const handler = intake()
    let answer: () => void = () => {}
    host.openInWorkspace.mockImplementationOnce(() => new Promise<void>((done) => (answer = done)))
    const first = handler.handle(['/a.vqt'])
    await vi.advanceTimersByTimeAsync(APP_TIMINGS.repeatPathWindowMs * 3)
    await handler.handle(['/a.vqt'])
    await handler.handle(['/b.vqt'])
    answer()
    await first
    expect(host.openInWorkspace.mock.calls).toEqual([['/a.vqt'], ['/b.vqt']])
  })

  it('shows the hint instead of importing while the welcome flow runs', async () => {
    welcomeDone = false
    await intake().handle(['/a.vqt'])
    expect(host.showImportHint).toHaveBeenCalledTimes(1)
    expect(host.openInWorkspace).not.toHaveBeenCalled()
  })

  it('retries every 50 ms while start-up has not decided', async () => {
    welcomeDone = null
    await intake().handle(['/a.vqt', '/b.vqt'])
    await vi.advanceTimersByTimeAsync(APP_TIMINGS.earlyPathRetryMs * 3)
    expect(host.openInWorkspace).not.toHaveBeenCalled()
    welcomeDone = true
    await vi.advanceTimersByTimeAsync(APP_TIMINGS.earlyPathRetryMs)
    expect(host.openInWorkspace.mock.calls).toEqual([['/a.vqt']])
  })

  it('writes a failed import to the console', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    host.openInWorkspace.mockRejectedValueOnce(new Error('no templates page'))
    await intake().handle(['/a.vqt'])
    expect(consoleError).toHaveBeenCalledWith('[App] openAndImportVqt failed:', new Error('no templates page'))
  })
})
