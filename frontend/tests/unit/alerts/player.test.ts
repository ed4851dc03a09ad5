import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { playableClipAddress, playTaskOutcomeSound, playTaskSound, SOUND_THEME_IDS, TASK_SOUND_KEY, taskSoundFile } from '../../../src/alerts'

const clipName = (url: string) => url.split('/').pop()

describe('taskSoundFile', () => {
  it('gives every theme its own clip of each kind, resonance the prism success clip', () => {
    const clips = SOUND_THEME_IDS.flatMap((id) => [taskSoundFile(id, 'success'), taskSoundFile(id, 'failed')]).map(clipName)
    expect(new Set(clips).size).toBe(23)
    expect(clipName(taskSoundFile('warp', 'failed'))).toBe('warp-failed.mp3')
    expect(taskSoundFile('resonance', 'success')).toBe(taskSoundFile('prism', 'success'))
    expect(clipName(taskSoundFile('resonance', 'failed'))).toBe('resonance-failed.mp3')
  })

  it.each([['an unknown id', 'thunder'], ['no id', undefined], ['a number', 3]])('plays spring for %s', (_case, id) => {
    expect(taskSoundFile(id, 'success')).toBe(taskSoundFile('spring', 'success'))
    expect(taskSoundFile(id, 'failed')).toBe(taskSoundFile('spring', 'failed'))
  })
})

describe('the window’s one audio player', () => {
  let play: ReturnType<typeof vi.spyOn>
  let pause: ReturnType<typeof vi.spyOn>
  const players = new Set<HTMLMediaElement>()
  const sources: string[] = []

  beforeEach(() => {
    play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      players.add(this)
      sources.push(clipName(this.src) ?? '')
      return Promise.resolve()
    })
    pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {})
  })

  afterEach(() => {
    vi.restoreAllMocks()
    window.localStorage.clear()
    players.clear()
    sources.length = 0
  })

  it('stops the sound playing and starts the next from its beginning, on one player', async () => {
    playTaskSound('crystal', 'success')
    await flushPromises()
    playTaskSound('bamboo', 'failed')
    await flushPromises()
    expect(sources).toEqual(['crystal-success.mp3', 'bamboo-failed.mp3'])
    expect(players.size).toBe(1)
    expect(pause).toHaveBeenCalledTimes(2)
    expect([...players][0].currentTime).toBe(0)
  })

  it('stays silent when the web view refuses playback', async () => {
    play.mockImplementation(() => Promise.reject(new DOMException('no gesture yet', 'NotAllowedError')))
    expect(() => playTaskSound('spring', 'success')).not.toThrow()
    await flushPromises()
  })

  it('starts only the newest of two sounds asked for at once', async () => {
    playTaskSound('crystal', 'success')
    playTaskSound('bamboo', 'failed')
    await flushPromises()
    expect(sources).toEqual(['bamboo-failed.mp3'])
  })

  it.each([
    ['no stored choice', null, 'success', ['spring-success.mp3']],
    ['no stored choice', null, 'failed', ['spring-failed.mp3']],
    ['resonance for success', '{"successId":"resonance"}', 'success', ['prism-success.mp3']],
    ['the chosen failure sound', '{"successId":"orbit","failedId":"signal"}', 'failed', ['signal-failed.mp3']],
    ['sounds switched off', '{"enabled":false,"successId":"orbit"}', 'success', []],
  ] as const)('an outcome with %s plays %s', async (_case, raw, kind, expected) => {
    if (raw) window.localStorage.setItem(TASK_SOUND_KEY, raw)
    playTaskOutcomeSound(kind)
    await flushPromises()
    expect(sources).toEqual(expected)
  })
})

describe('the address a clip plays from', () => {
  afterEach(() => vi.restoreAllMocks())

  it('is the clip itself on a web address', async () => {
    const fetching = vi.spyOn(globalThis, 'fetch')
    await expect(playableClipAddress('/assets/spring-success.mp3')).resolves.toBe('/assets/spring-success.mp3')
    expect(fetching).not.toHaveBeenCalled()
  })

  it('is a blob of the clip’s bytes, read once, on the application’s own scheme', async () => {
    const fetching = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(new Uint8Array([0x49, 0x44, 0x33])))
    const blobs = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:tessellar://localhost/1')
    const clip = 'tessellar://localhost/assets/orbit-success.mp3'
    await expect(playableClipAddress(clip)).resolves.toBe('blob:tessellar://localhost/1')
    await expect(playableClipAddress(clip)).resolves.toBe('blob:tessellar://localhost/1')
    expect(fetching).toHaveBeenCalledTimes(1)
    expect((blobs.mock.calls[0][0] as Blob).type).toBe('audio/mpeg')
  })

  it('reads the clip again after a failed read', async () => {
    const fetching = vi.spyOn(globalThis, 'fetch')
      .mockResolvedValueOnce(new Response('', { status: 404 }))
      .mockResolvedValueOnce(new Response(new Uint8Array([1])))
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:tessellar://localhost/2')
    const clip = 'tessellar://localhost/assets/warp-failed.mp3'
    await expect(playableClipAddress(clip)).rejects.toThrow('answered 404')
    await expect(playableClipAddress(clip)).resolves.toBe('blob:tessellar://localhost/2')
    expect(fetching).toHaveBeenCalledTimes(2)
  })
})
