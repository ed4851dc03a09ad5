import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { playTaskOutcomeSound, playTaskSound, SOUND_THEME_IDS, TASK_SOUND_KEY, taskSoundFile } from '../../../src/alerts'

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

  it('stops the sound playing and starts the next from its beginning, on one player', () => {
    playTaskSound('crystal', 'success')
    playTaskSound('bamboo', 'failed')
    expect(sources).toEqual(['crystal-success.mp3', 'bamboo-failed.mp3'])
    expect(players.size).toBe(1)
    expect(pause).toHaveBeenCalledTimes(2)
    expect([...players][0].currentTime).toBe(0)
  })

  it('stays silent when the web view refuses playback', async () => {
    play.mockImplementation(() => Promise.reject(new DOMException('no gesture yet', 'NotAllowedError')))
    expect(() => playTaskSound('spring', 'success')).not.toThrow()
    await Promise.resolve()
  })

  it.each([
    ['no stored choice', null, 'success', ['spring-success.mp3']],
    ['no stored choice', null, 'failed', ['spring-failed.mp3']],
    ['resonance for success', '{"successId":"resonance"}', 'success', ['prism-success.mp3']],
    ['the chosen failure sound', '{"successId":"orbit","failedId":"signal"}', 'failed', ['signal-failed.mp3']],
    ['sounds switched off', '{"enabled":false,"successId":"orbit"}', 'success', []],
  ] as const)('an outcome with %s plays %s', (_case, raw, kind, expected) => {
    if (raw) window.localStorage.setItem(TASK_SOUND_KEY, raw)
    playTaskOutcomeSound(kind)
    expect(sources).toEqual(expected)
  })
})
