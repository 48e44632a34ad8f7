import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// The soak drives the real program for minutes, on the test port, alone.
export default defineConfig({
  root: resolve(import.meta.dirname, '../..'),
  test: {
    include: ['bench/soak/**/*.soak.ts', 'tests/e2e/scenarios/crashes.test.ts'],
    environment: 'node',
    fileParallelism: false,
    pool: 'forks',
    testTimeout: 1_800_000,
    hookTimeout: 120_000,
    teardownTimeout: 30_000,
    reporters: ['default'],
  },
});
