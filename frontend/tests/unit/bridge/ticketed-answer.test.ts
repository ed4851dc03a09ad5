import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { bridgeClient } from '../../../src/bridge/bridge-client'

// The shell's own injected bridge, its markers filled in as the shell fills them.
const bridgeSource = readFileSync(resolve(import.meta.dirname, '../../../../src/shell/page_bridge.js'), 'utf8')
  .replace("'@TOKEN@'", '"page-token"')
  .replace("'@LABEL@'", '"main"')
  .replace("'@OS@'", '"linux"')

interface Posted {
  id: number
  cmd: string
}

interface PageSide {
  resolve(id: number, ok: boolean, payload: unknown, address?: string): void
}

const posted: Posted[] = []
const fetched = vi.fn<(address: string, init?: RequestInit) => Promise<Response>>()
const pageSide = () => window.__TESSELLAR_IPC__ as unknown as PageSide
const lastCall = () => posted[posted.length - 1]
const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } })

describe('a big answer fetched from its ticket', () => {
  beforeAll(() => {
    const channel = { postMessage: (text: string) => posted.push(JSON.parse(text) as Posted) }
    Object.assign(window, { webkit: { messageHandlers: { ipc: channel } } })
    window.fetch = (input, init) => fetched(String(input), init)
    new Function(bridgeSource)()
  })

  beforeEach(() => fetched.mockReset())

  it.each([
    [true, { status: 'ok', data: { totalEnvs: 2, environments: [{ name: 'geo' }, { name: 'base' }] } }],
    [false, { status: 'error', error: { success: false, code: 'IO_EXCEPTION', message: 'disk' } }],
  ])('settles the call with the JSON at its path, fetched once (ok %s)', async (ok, envelope) => {
    fetched.mockResolvedValueOnce(json('data' in envelope ? envelope.data : envelope.error))
    const answer = bridgeClient.scanCondaEnvironmentsCmd({ volumeName: 'USB' })
    expect(lastCall().cmd).toBe('scan_conda_environments_cmd')
    pageSide().resolve(lastCall().id, ok, null, '/answer/0f3c')
    await expect(answer).resolves.toEqual(envelope)
    expect(fetched).toHaveBeenCalledTimes(1)
    expect(fetched).toHaveBeenCalledWith('/answer/0f3c', { cache: 'no-store' })
  })

  it('fails the call as a fault of the page when the ticket is spent', async () => {
    fetched.mockResolvedValueOnce(new Response('no such answer', { status: 404 }))
    const answer = bridgeClient.loadCondaEnvCacheCmd({ volumeName: 'USB' })
    pageSide().resolve(lastCall().id, true, null, '/answer/0f3c')
    await expect(answer).rejects.toThrow('a big answer could not be fetched (status 404)')
  })

  it('fetches an answer nobody waits for, so the shell keeps nothing for it', async () => {
    fetched.mockResolvedValueOnce(json([]))
    pageSide().resolve(999_999, true, null, '/answer/77aa')
    expect(fetched).toHaveBeenCalledWith('/answer/77aa', { cache: 'no-store' })
  })

  it('settles an answer that came inside the batch without fetching', async () => {
    const answer = bridgeClient.getSettings()
    pageSide().resolve(lastCall().id, true, { language: 'en-US' })
    await expect(answer).resolves.toEqual({ status: 'ok', data: { language: 'en-US' } })
    expect(fetched).not.toHaveBeenCalled()
  })
})
