import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Relative asset paths: the shell serves the build from its own URL scheme.
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // One bundle, served from the executable's own table.
    chunkSizeWarningLimit: 1024,
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'happy-dom',
    // Each file in a fresh VM context of a reused worker: the DOM environment is set up at a sixth
    // of the CPU of a worker per file, and no file sees another's module state.
    pool: 'vmThreads',
    // A guard against hangs, not a speed check: dialog tests that pick 64 packages need more than
    // the default 5 s on a loaded machine.
    testTimeout: 20000,
  },
})
