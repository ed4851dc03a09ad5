// The page fetches a window's views when it first shows them; the root's tests expect a view
// within the turn it is shown, so these are there before the tests run.
await Promise.all([
  import('../../../src/views/dashboard/dashboard.vue'),
  import('../../../src/views/settings/settings.vue'),
  import('../../../src/views/welcome/welcome.vue'),
])

export {}
