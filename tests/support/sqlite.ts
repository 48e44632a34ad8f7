// Reads and writes SQLite files the way an operator's shell would, with the
// sqlite3 tool, so the program's own code is not what checks its files.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

export type Row = Record<string, string | number | null>;

/** Runs `sql` on `file` and answers its rows; waits like the program for a busy database. */
export async function sqlite(file: string, sql: string): Promise<Row[]> {
  const { stdout } = await run('sqlite3', ['-json', '-cmd', '.timeout 5000', file, sql]);
  return stdout.trim() === '' ? [] : (JSON.parse(stdout) as Row[]);
}
