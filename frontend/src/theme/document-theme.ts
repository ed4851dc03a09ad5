export const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)'

/** Writes the resolved theme on the root: light is the absence of the marker. */
export function applyDocumentTheme(theme: string | null | undefined): void {
  const root = document.documentElement
  if (!theme || theme === 'light') root.removeAttribute('data-theme')
  else root.setAttribute('data-theme', theme)
}

/** The web view's colour-scheme preference as a theme name. */
export function systemColorScheme(): 'dark' | 'light' {
  return window.matchMedia?.(DARK_SCHEME_QUERY).matches ? 'dark' : 'light'
}
