// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { WELCOME_TABLE } from '../../../src/i18n/text-tables'
import { cascadeDelayMs, exitDurationMs, introLineCount, nextButtonDelays, privacyEntryMs } from '../../../src/welcome/timings'

describe('the flow’s timings', () => {
  it.each([
    ['the six lines of the table', WELCOME_TABLE['en-US'].introLines, 900, { fadeMs: 2720, bounceMs: 5220 }],
    ['a missing list, counted as six', undefined, 900, { fadeMs: 2720, bounceMs: 5220 }],
    ['a list of three', ['a', 'b', 'c'], 600, { fadeMs: 1460, bounceMs: 3960 }],
    ['a single line', ['only'], 400, { fadeMs: 620, bounceMs: 3120 }],
  ])('for %s', (_case, lines, exitMs, delays) => {
    const count = introLineCount(lines)
    expect(exitDurationMs(count)).toBe(exitMs)
    expect(nextButtonDelays(count)).toEqual(delays)
  })

  it('enters the six lines at their slots and ends the privacy entry when its last block is in place', () => {
    expect([0, 1, 2, 3, 4, 5].map(cascadeDelayMs)).toEqual([200, 620, 1040, 1460, 1880, 2300])
    expect(privacyEntryMs()).toBe(1760)
  })
})
