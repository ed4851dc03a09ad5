import { onBeforeUnmount } from 'vue'
import type { Unlisten } from '../../shell/shell'

export interface StepLifetime {
  /** False once the view is gone; work that resumes after an await checks it. */
  readonly alive: boolean
  after(ms: number, run: () => void): () => void
  every(ms: number, run: () => void): () => void
  wait(ms: number): Promise<void>
  /** Keeps a subscription until the view goes; one that arrives after that ends at once. */
  keep(subscribing: Promise<Unlisten>): Promise<void>
}

/**
 * Timers and subscriptions that end with the view: the App root may remove the welcome flow
 * at any moment and build it anew.
 */
export function useStepLifetime(): StepLifetime {
  let alive = true
  const endings = new Set<() => void>()

  function own(end: () => void): () => void {
    const release = () => {
      if (endings.delete(release)) end()
    }
    endings.add(release)
    return release
  }

  onBeforeUnmount(() => {
    alive = false
    for (const release of [...endings]) release()
  })

  return {
    get alive() {
      return alive
    },
    after(ms, run) {
      const release = own(() => clearTimeout(handle))
      const handle = setTimeout(() => {
        release()
        run()
      }, ms)
      return release
    },
    every(ms, run) {
      const handle = setInterval(run, ms)
      return own(() => clearInterval(handle))
    },
    wait(ms) {
      return new Promise((done) => this.after(ms, done))
    },
    async keep(subscribing) {
      const unlisten = await subscribing
      if (alive) own(unlisten)
      else unlisten()
    },
  }
}
