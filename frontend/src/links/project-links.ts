import { isInsideShell, openUrl } from '../shell/shell'

const REPOSITORY = 'https://github.com/tessellar-studio/tessellar-studio'

/** The project's pages, by the keys the views name them with. */
export const PROJECT_LINKS: Readonly<Record<'licenses' | 'github' | 'privacy' | 'terms', string>> = {
  licenses: `${REPOSITORY}/blob/main/docs/open-source-licenses.md`,
  github: REPOSITORY,
  privacy: `${REPOSITORY}/blob/main/docs/privacy-policy.md`,
  terms: `${REPOSITORY}/blob/main/docs/user-terms.md`,
}

/** The three ways to reach the project from the feedback page. */
export const FEEDBACK_LINKS: Readonly<Record<'github' | 'x' | 'email', string>> = {
  github: REPOSITORY,
  x: 'https://x.com/tessellarstudio',
  email: 'mailto:feedback@tessellar.studio',
}

/**
 * Opens a web or mail address with the system's default application; the preview opens it in
 * a new browser tab that knows neither its opener nor a referrer.
 */
export async function openExternal(url: string): Promise<void> {
  if (isInsideShell()) await openUrl(url)
  else window.open(url, '_blank', 'noopener,noreferrer')
}
