import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// The scenarios drive real processes (program, driver, backend, keyring) on
// fixed ports, so they run one at a time and wait generously.
export default defineConfig({
  root: resolve(import.meta.dirname, '../..'),
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    sequence: { concurrent: false },
    pool: 'forks',
    testTimeout: 120_000,
    hookTimeout: 60_000,
    teardownTimeout: 30_000,
    reporters: ['default'],
  },
});
