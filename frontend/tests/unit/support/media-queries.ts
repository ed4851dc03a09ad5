import { vi } from 'vitest'

/** Makes the web view's media queries answer true exactly for the given queries. */
export function matchMediaQueries(matching: readonly string[]): void {
  vi.spyOn(window, 'matchMedia').mockImplementation((query: string) => ({
    matches: matching.includes(query),
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  }) as unknown as MediaQueryList)
}
