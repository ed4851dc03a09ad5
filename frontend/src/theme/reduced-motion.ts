export const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)'

/** Whether the web view asks for reduced motion. */
export function prefersReducedMotion(): boolean {
  return window.matchMedia?.(REDUCED_MOTION_QUERY).matches ?? false
}
