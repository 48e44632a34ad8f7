// The program's database as found on disk.
import { readFile } from 'node:fs/promises';
import { sqlite, type Row } from './sqlite';

export interface CacheContents {
  tables: string[];
  session: Row[];
  status: Row[];
  connections: Row[];
  errors: Row[];
}

export async function cacheContents(databasePath: string): Promise<CacheContents> {
  const names = await sqlite(databasePath, "select name from sqlite_master where type = 'table' order by name");
  const has = (table: string) => names.some((row) => row['name'] === table);
  const rows = (table: string, order: string) =>
    has(table) ? sqlite(databasePath, `select * from ${table} order by ${order}`) : Promise.resolve([]);
  return {
    tables: names.map((row) => String(row['name'])),
    session: await rows('session_store', 'id'),
    status: await rows('sync_status_cache', 'id'),
    connections: await rows('connection_cache', 'provider'),
    errors: await rows('sync_error_cache', 'id'),
  };
}

/** Which of the database file and its side files hold `needle` anywhere in their bytes. */
export async function filesHolding(databasePath: string, needle: string): Promise<string[]> {
  const holding: string[] = [];
  for (const file of [databasePath, `${databasePath}-wal`, `${databasePath}-shm`]) {
    const bytes = await readFile(file).catch(() => Buffer.alloc(0));
    if (bytes.includes(Buffer.from(needle, 'utf8'))) holding.push(file);
  }
  return holding;
}
