import { playableClipAddress } from './clip-source'
import { readTaskSoundSettings } from './stored-records'
import { taskSoundFile, type TaskSoundKind } from './sound-themes'

// One player per window, made on first use: a new sound cuts off the one playing.
let player: HTMLAudioElement | null = null
// Only the newest request may start: one whose clip arrives late is dropped.
let latestRequest = 0

function sharedPlayer(): HTMLAudioElement {
  player ??= new Audio()
  return player
}

async function play(clip: string, request: number): Promise<void> {
  const source = await playableClipAddress(clip)
  if (request !== latestRequest) return
  const audio = sharedPlayer()
  audio.pause()
  audio.currentTime = 0
  audio.src = source
  await audio.play()
}

/** Plays a theme's clip from its start; playback the web view refuses is silently dropped. */
export function playTaskSound(themeId: unknown, kind: TaskSoundKind): void {
  latestRequest += 1
  // No player, no clip or no playback here: the sound is only a courtesy.
  play(taskSoundFile(themeId, kind), latestRequest).catch(() => {})
}

/** The sound the user chose for this outcome, unless task sounds are off. */
export function playTaskOutcomeSound(kind: TaskSoundKind): void {
  const choice = readTaskSoundSettings()
  if (!choice.enabled) return
  playTaskSound(kind === 'failed' ? choice.failedId : choice.successId, kind)
}
