export const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)'

/** Writes the resolved theme on the root: light is the absence of the marker. */
export function applyDocumentTheme(theme: string | null | undefined): void {
  const root = document.documentElement
  if (!theme || theme === 'light') root.removeAttribute('data-theme')
  else root.setAttribute('data-theme', theme)
}

let desktopScheme: 'dark' | 'light' | null = null

/**
 * Keeps the desktop's scheme as the core last reported it. Inside the shell the web view's own
 * colour-scheme query answers the window's theme, which the app sets itself: after "Dark" it
 * says dark whatever the desktop says.
 */
export function noteDesktopScheme(scheme: string | null | undefined): void {
  if (scheme === 'dark' || scheme === 'light') desktopScheme = scheme
}

/** The desktop's colour scheme as a theme name: the core's report, else the web view's preference. */
export function systemColorScheme(): 'dark' | 'light' {
  if (desktopScheme) return desktopScheme
  return window.matchMedia?.(DARK_SCHEME_QUERY).matches ? 'dark' : 'light'
}
