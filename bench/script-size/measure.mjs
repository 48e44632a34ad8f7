#!/usr/bin/env node
// Builds the console into a scratch directory and reports the size of its
// one script module, plain and Brotli-compressed (the content table stores
// it compressed). Fails when the module outgrows its budget or bundles an
// icon the screens do not draw.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

const budget = 209_837;
const drawnIcons = [
  'circle-check',
  'database',
  'loader-circle',
  'log-out',
  'plug',
  'refresh-cw',
  'shield-check',
  'triangle-exclamation-point',
];

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const out = mkdtempSync(join(tmpdir(), 'varnholt-script-size-'));
try {
  execFileSync('npx', ['vite', 'build', '--logLevel', 'warn'], {
    cwd: repository,
    env: { ...process.env, VARNHOLT_CONTENT_OUT: out },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const scripts = readdirSync(join(out, 'assets')).filter((name) => name.endsWith('.js'));
  if (scripts.length !== 1) throw new Error(`expected one script module, found ${scripts.length}`);
  const script = readFileSync(join(out, 'assets', scripts[0]));
  const brotli = brotliCompressSync(script, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: script.length },
  });
  // Each bundled icon carries its name as a template literal in its data.
  const icons = [...script.toString('utf8').matchAll(/\{name:`([a-z0-9-]+)`,size:24,/g)].map((m) => m[1]).sort();

  console.log(`script module   ${scripts[0]}`);
  console.log(`plain           ${script.length} bytes (${((100 * script.length) / budget).toFixed(1)} % of ${budget})`);
  console.log(`brotli (q11)    ${brotli.length} bytes`);
  console.log(`icons           ${icons.join(', ')}`);

  let failed = false;
  if (script.length >= budget) {
    console.error(`the script module is over its budget of ${budget} bytes`);
    failed = true;
  }
  if (JSON.stringify(icons) !== JSON.stringify(drawnIcons)) {
    console.error(`bundled icons differ from the drawn ones: ${drawnIcons.join(', ')}`);
    failed = true;
  }
  process.exitCode = failed ? 1 : 0;
} finally {
  rmSync(out, { recursive: true, force: true });
}
