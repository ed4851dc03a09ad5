/** The privacy policy and the user terms: two pages of the project's public source repository. */
export const POLICY_LINKS = {
  privacyPolicy: 'https://github.com/tessellar-studio/tessellar-studio/blob/main/docs/privacy-policy.md',
  userTerms: 'https://github.com/tessellar-studio/tessellar-studio/blob/main/docs/user-terms.md',
} as const
