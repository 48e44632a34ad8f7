// Runs the side-by-side benchmark (main.ts) with Vite's module runner, the
// TypeScript runner the repository already has.
import { resolve } from 'node:path';
import { runnerImport } from 'vite';

const repository = resolve(import.meta.dirname, '../..');
await runnerImport(resolve(import.meta.dirname, 'main.ts'), { configFile: false, root: repository, logLevel: 'warn' });
