import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'
import { openSourceList } from './plugins/openSourceList'
import { prerenderFrame } from './plugins/prerenderFrame'

export default defineConfig({
  plugins: [vue(), openSourceList(fileURLToPath(new URL('.', import.meta.url))), prerenderFrame()],
  base: './',
  build: {
    outDir: 'dist',
    sourcemap: false,
    emptyOutDir: true,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    // Tests that mount the whole frame compile Naive UI on first use; on a loaded machine that
    // alone can pass the default 5 s.
    testTimeout: 30000,
  },
})
