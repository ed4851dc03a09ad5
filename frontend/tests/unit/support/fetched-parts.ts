// The page fetches a window's views when it first shows them; tests mount the root and expect its
// view within the turn it is shown, so these are there before a test file runs, as are the texts.
import './every-language'

await Promise.all([
  import('../../../src/views/dashboard/dashboard.vue'),
  import('../../../src/views/settings/settings.vue'),
  import('../../../src/views/welcome/welcome.vue'),
])
