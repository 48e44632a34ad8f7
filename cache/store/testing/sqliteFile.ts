// Reads the cache's database file directly, beside the bridge, so tests see
// what is really stored rather than what the store reports.
import { execFileSync } from 'node:child_process';

export function fileRows<Row = Record<string, unknown>>(file: string, query: string): Row[] {
  const out = execFileSync('sqlite3', ['-json', '-cmd', '.timeout 5000', file, query], { encoding: 'utf8' });
  return out.trim() === '' ? [] : (JSON.parse(out) as Row[]);
}

export function fileExecute(file: string, statement: string): void {
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', file, statement]);
}
