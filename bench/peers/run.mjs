// Runs the side-by-side benchmark (main.ts) with Vite's module runner, the
// TypeScript runner the repository already has.
import { resolve } from 'node:path';
import { runnerImport } from 'vite';

// The runner sets NODE_ENV for itself; main.ts puts the caller's back so that
// the tools it starts (a Vite build among them) build as they would anyway.
process.env.VARNHOLT_BENCH_CALLER_NODE_ENV = process.env.NODE_ENV ?? '';

const repository = resolve(import.meta.dirname, '../..');
await runnerImport(resolve(import.meta.dirname, 'main.ts'), { configFile: false, root: repository, logLevel: 'warn' });
