import aetherFailed from '../sounds/aether-failed.mp3'
import aetherSuccess from '../sounds/aether-success.mp3'
import bambooFailed from '../sounds/bamboo-failed.mp3'
import bambooSuccess from '../sounds/bamboo-success.mp3'
import crystalFailed from '../sounds/crystal-failed.mp3'
import crystalSuccess from '../sounds/crystal-success.mp3'
import glimmerFailed from '../sounds/glimmer-failed.mp3'
import glimmerSuccess from '../sounds/glimmer-success.mp3'
import orbitFailed from '../sounds/orbit-failed.mp3'
import orbitSuccess from '../sounds/orbit-success.mp3'
import prismFailed from '../sounds/prism-failed.mp3'
import prismSuccess from '../sounds/prism-success.mp3'
import pulseFailed from '../sounds/pulse-failed.mp3'
import pulseSuccess from '../sounds/pulse-success.mp3'
import resonanceFailed from '../sounds/resonance-failed.mp3'
import sereneFailed from '../sounds/serene-failed.mp3'
import sereneSuccess from '../sounds/serene-success.mp3'
import signalFailed from '../sounds/signal-failed.mp3'
import signalSuccess from '../sounds/signal-success.mp3'
import springFailed from '../sounds/spring-failed.mp3'
import springSuccess from '../sounds/spring-success.mp3'
import warpFailed from '../sounds/warp-failed.mp3'
import warpSuccess from '../sounds/warp-success.mp3'

// The twelve sound themes of the task alerts, in the order the settings list them; the display
// name of each is the entry at the same position of the text list `sound.title`.
export const SOUND_THEME_IDS = [
  'spring',
  'glimmer',
  'resonance',
  'crystal',
  'aether',
  'pulse',
  'orbit',
  'prism',
  'signal',
  'warp',
  'serene',
  'bamboo',
] as const

export type SoundThemeId = (typeof SOUND_THEME_IDS)[number]
export type TaskSoundKind = 'success' | 'failed'

export const DEFAULT_SOUND_THEME: SoundThemeId = 'spring'

const CLIPS: Record<SoundThemeId, Record<TaskSoundKind, string>> = {
  spring: { success: springSuccess, failed: springFailed },
  glimmer: { success: glimmerSuccess, failed: glimmerFailed },
  // Resonance has no success clip of its own.
  resonance: { success: prismSuccess, failed: resonanceFailed },
  crystal: { success: crystalSuccess, failed: crystalFailed },
  aether: { success: aetherSuccess, failed: aetherFailed },
  pulse: { success: pulseSuccess, failed: pulseFailed },
  orbit: { success: orbitSuccess, failed: orbitFailed },
  prism: { success: prismSuccess, failed: prismFailed },
  signal: { success: signalSuccess, failed: signalFailed },
  warp: { success: warpSuccess, failed: warpFailed },
  serene: { success: sereneSuccess, failed: sereneFailed },
  bamboo: { success: bambooSuccess, failed: bambooFailed },
}

export function isSoundThemeId(value: unknown): value is SoundThemeId {
  return typeof value === 'string' && (SOUND_THEME_IDS as readonly string[]).includes(value)
}

/** The address of a theme's clip of that kind; an id that names no theme counts as the default. */
export function taskSoundFile(themeId: unknown, kind: TaskSoundKind): string {
  return CLIPS[isSoundThemeId(themeId) ? themeId : DEFAULT_SOUND_THEME][kind]
}
