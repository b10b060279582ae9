import { defineConfig } from 'vite';

// The page is embedded into the executable as three files: index.html, one
// script and one stylesheet. Everything here keeps it that way.
const webHost = process.env.TARNSIGHT_WEB_HOST || 'brindlecote.example';

export default defineConfig({
  base: '/',
  define: {
    __TARNSIGHT_WEB_HOST__: JSON.stringify(webHost),
  },
  build: {
    outDir: 'dist',
    target: 'es2022',
    cssCodeSplit: false,
    sourcemap: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['test/unit/**/*.test.ts'],
    // A loaded machine (the whole suite runs at once) slows jsdom down a lot.
    testTimeout: 30_000,
  },
});
