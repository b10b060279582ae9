import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's chromium through playwright-core from node.
export default defineConfig({
  define: { __TARNSIGHT_WEB_HOST__: JSON.stringify('brindlecote.example') },
  test: {
    environment: 'node',
    include: ['test/browser/**/*.test.ts'],
    // Each test's overall limit; its waits give up sooner (30 s unless it
    // says more) and say what they waited for.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
