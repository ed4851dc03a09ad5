// What the page benchmarks share: waiting in the page for a state and the paint after it,
// and the median of the rounds.
import type { Page } from 'playwright-core'

/** In the page after `installPaintWaits`: resolves once `ready` holds and the frame after it is painted. */
export type UntilPainted = (ready: () => boolean) => Promise<void>

export async function installPaintWaits(page: Page): Promise<void> {
  await page.evaluate(() => {
    const painted = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))
    const until = async (ready: () => boolean) => {
      while (!ready()) await new Promise((done) => requestAnimationFrame(done))
      await painted()
    }
    Object.assign(window, { __until: until })
  })
}

export const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
