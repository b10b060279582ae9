import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's chromium through playwright-core from node.
export default defineConfig({
  define: { __TARNSIGHT_WEB_HOST__: JSON.stringify('brindlecote.example') },
  test: {
    environment: 'node',
    include: ['test/browser/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
