import { readTaskSoundSettings } from './stored-records'
import { taskSoundFile, type TaskSoundKind } from './sound-themes'

// One player per window, made on first use: a new sound cuts off the one playing.
let player: HTMLAudioElement | null = null

function sharedPlayer(): HTMLAudioElement {
  player ??= new Audio()
  return player
}

/** Plays a theme's clip from its start; playback the web view refuses is silently dropped. */
export function playTaskSound(themeId: unknown, kind: TaskSoundKind): void {
  try {
    const audio = sharedPlayer()
    audio.pause()
    audio.currentTime = 0
    audio.src = taskSoundFile(themeId, kind)
    void audio.play()?.catch(() => {})
  } catch {
    // No player or no playback here: the sound is only a courtesy.
  }
}

/** The sound the user chose for this outcome, unless task sounds are off. */
export function playTaskOutcomeSound(kind: TaskSoundKind): void {
  const choice = readTaskSoundSettings()
  if (!choice.enabled) return
  playTaskSound(kind === 'failed' ? choice.failedId : choice.successId, kind)
}
