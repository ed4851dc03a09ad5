import { defineConfig } from 'vitest/config'

// The check of the page's calls against the command list the C++ build writes; ctest runs it once
// that list exists (TESSELLAR_COMMAND_LIST names it).
export default defineConfig({
  test: {
    include: ['tests/commands/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60000,
    // Reading the page's sources through the type checker takes seconds, more beside the C++ tests.
    hookTimeout: 120000,
  },
})
