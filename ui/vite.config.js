import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'

// The program's version, stated once for the whole source tree.
const version = readFileSync(new URL('../VERSION', import.meta.url), 'utf8').trim()

// The page ships inside the executable as exactly one document, one script and one
// style sheet, loaded from a custom scheme or the test host, under a policy that
// allows no inline script and no eval.
export default defineConfig({
  base: './',
  publicDir: false,
  plugins: [vue()],
  define: {
    __APP_VERSION__: JSON.stringify(version),
    __VUE_OPTIONS_API__: 'true',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    target: 'es2020',
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        manualChunks: undefined,
        // The style sheet carries the same "index-<tag>" name as the script.
        assetFileNames: (info) =>
          (info.names ?? [info.name]).some((n) => n && n.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  // The test runner loads the bridge script's tests from the repository's tests folder, outside
  // this one; nothing else outside it is served.
  server: { fs: { allow: ['.', '../tests/ui/bridge'] } },
  test: {
    // The bridge script that the desktop shells inject is tested here too, on a stand-in engine.
    include: ['src/**/*.test.js', '../tests/ui/bridge/*.test.js'],
    environment: 'node',
  },
})
