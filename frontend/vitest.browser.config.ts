import { defineConfig } from 'vitest/config'

// Page tests drive Debian's chromium against the page, built once for the run; each file runs in
// its own worker with its own browser.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/browser/support/build-page.ts'],
    pool: 'forks',
    testTimeout: 30000,
    hookTimeout: 60000,
    // As long as the pages' own wait for an element: a poll passes the moment its value is right,
    // and beside a C++ build one second was too short for a page to answer a click.
    expect: { poll: { timeout: 8000 } },
  },
})
