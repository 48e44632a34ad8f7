// Sizes of what ships: the executable stripped, the content table it carries
// (stored compressed and plain), and the console's script module.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

export function strippedSize(binary: string): number {
  const dir = mkdtempSync(join(tmpdir(), 'varnholt-bench-strip-'));
  try {
    const out = join(dir, 'stripped');
    execFileSync('strip', ['-o', out, binary]);
    return statSync(out).size;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export interface ContentTableSize {
  entries: number;
  storedBytes: number;
  plainBytes: number;
}

/**
 * Reads the generated table source: each entry is a byte array (the stored,
 * compressed bytes) and a row that gives its plain size.
 */
export function contentTableSize(generatedSource: string): ContentTableSize {
  const text = readFileSync(generatedSource, 'utf8');
  let storedBytes = 0;
  let entries = 0;
  for (const match of text.matchAll(/constexpr std::uint8_t kEntry\d+\[\] = \{([^}]*)\};/g)) {
    storedBytes += (match[1]!.match(/\d+/g) ?? []).length;
    entries++;
  }
  let plainBytes = 0;
  for (const match of text.matchAll(/\{ "[^"]+", kEntry\d+, (\d+) \}/g)) plainBytes += Number(match[1]);
  if (entries === 0) throw new Error(`no entries found in ${generatedSource}`);
  return { entries, storedBytes, plainBytes };
}

export interface ScriptSize {
  name: string;
  plainBytes: number;
  brotliBytes: number;
}

/** The one script module of a built content directory, plain and at Brotli's highest quality. */
export function scriptModuleSize(contentDir: string): ScriptSize {
  const scripts = readdirSync(join(contentDir, 'assets')).filter((name) => name.endsWith('.js'));
  if (scripts.length !== 1) throw new Error(`expected one script module in ${contentDir}, found ${scripts.length}`);
  const script = readFileSync(join(contentDir, 'assets', scripts[0]!));
  const brotli = brotliCompressSync(script, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: script.length },
  });
  return { name: scripts[0]!, plainBytes: script.length, brotliBytes: brotli.length };
}

/** The shared library files a binary maps from `libraryDirs` whose names match `pattern`, with their sizes. */
export function engineLibraries(binary: string, pattern: RegExp): { path: string; bytes: number }[] {
  const listing = execFileSync('ldd', [binary], { encoding: 'utf8' });
  const found: { path: string; bytes: number }[] = [];
  for (const match of listing.matchAll(/=> (\/\S+)/g)) {
    const path = match[1]!;
    if (pattern.test(path)) found.push({ path, bytes: statSync(path).size });
  }
  return found;
}
