import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// CMake passes the build settings in these variables (see CMakeLists.txt);
// the fallbacks are the CMake defaults, for unit tests run outside CMake.
const setting = (name: string, fallback: string): string => JSON.stringify(process.env[name] ?? fallback);

export default defineConfig({
  root: resolve(import.meta.dirname, 'content'),
  publicDir: false,
  base: '/',
  define: {
    __VARNHOLT_API_BASE_URL__: setting('VARNHOLT_API_BASE_URL', 'https://api.varnholt.app'),
    __VARNHOLT_PREFILL_EMAIL__: setting('VARNHOLT_PREFILL_EMAIL', 'admin@example.com'),
    __VARNHOLT_PREFILL_PASSWORD__: setting('VARNHOLT_PREFILL_PASSWORD', 'rotate-it'),
  },
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    // CMake points this at its build tree; the content table is made from it.
    outDir: process.env.VARNHOLT_CONTENT_OUT ?? resolve(import.meta.dirname, 'build/content'),
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: false,
    cssCodeSplit: false,
    reportCompressedSize: false,
    rollupOptions: {
      // One script module and one stylesheet, both named index-<hash>.
      output: { assetFileNames: 'assets/index-[hash][extname]' },
    },
  },
  test: {
    root: import.meta.dirname,
    include: ['backend/**/*.test.ts', 'host/platform/**/*.test.ts', 'cache/store/**/*.test.ts', 'console/**/*.test.{ts,tsx}', 'bench/**/*.test.ts'],
    environment: 'node',
  },
});
