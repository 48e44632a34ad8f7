// The cache store against the host's real `sql` and `vault` modules, through
// the bridge harness, each test in a configuration directory of its own.
import { existsSync, readFileSync } from 'node:fs';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import type { Connection, SyncError, SyncStatus, User } from '../../backend/index';
import { createCacheStore } from './CacheStore';
import {
  harnessAvailable,
  harnessPath,
  startHarness,
  stopSharedKeyring,
  type Harness,
} from './testing/harnessInvoke';
import { fileExecute, fileRows } from './testing/sqliteFile';

const available = harnessAvailable();
if (!available) {
  console.error(
    `\n!!! SKIPPING the cache store's bridge tests: ${harnessPath()} is not built.\n` +
      '!!! Build it (make test does) to run the store against the real sql and vault modules.\n',
  );
}

const running: Harness[] = [];
async function harness(configDir?: string): Promise<Harness> {
  const started = await startHarness(configDir);
  running.push(started);
  return started;
}
afterEach(async () => {
  await Promise.all(running.splice(0).map((h) => h.close()));
});
afterAll(stopSharedKeyring);

const TOKEN = 'eyJhbGciOiJIUzI1NiJ9.operator-session.c2lnbmF0dXJl';
const user: User = { email: 'ops@example.com', name: 'Ops', role: 'admin', teams: ['a', 'b'], lastSeen: null };
const clockAt = (iso: string) => () => new Date(iso);

function connection(provider: string, status: string): Connection {
  return { provider, status, authKind: 'oauth', externalAccountLabel: null, extra: { n: 1 } };
}
function syncError(id: string, severity: string, message: string, createdAt?: string): SyncError {
  const error: Record<string, unknown> = { id, provider: 'google', severity, message };
  if (createdAt !== undefined) error.createdAt = createdAt;
  return error as SyncError;
}
/** The database file and side files that hold `needle` anywhere in their bytes. */
function filesHolding(databaseFile: string, needle: string): string[] {
  return [databaseFile, `${databaseFile}-wal`, `${databaseFile}-shm`].filter(
    (file) => existsSync(file) && readFileSync(file).includes(Buffer.from(needle, 'latin1')),
  );
}
const sqlCommands = (h: Harness) => h.commands().filter((c) => c.startsWith('plugin:sql|'));
const loadAndCreates = ['plugin:sql|load', ...Array<string>(4).fill('plugin:sql|execute')];

describe.skipIf(!available)('cache store through the bridge', () => {
  it('creates the file and four empty tables on the first open; a second start changes nothing', async () => {
    const first = await harness();
    expect(existsSync(first.databaseFile)).toBe(false);
    const store = createCacheStore(first.invoke, clockAt('2025-03-01T10:00:00.000Z'));

    expect(await store.loadSession()).toBeNull();
    expect(existsSync(first.databaseFile)).toBe(true);
    expect(fileRows(first.databaseFile, "select name from sqlite_master where type = 'table' order by rowid")).toEqual(
      ['sync_status_cache', 'connection_cache', 'sync_error_cache', 'session_store'].map((name) => ({ name })),
    );
    for (const table of ['sync_status_cache', 'connection_cache', 'sync_error_cache', 'session_store']) {
      expect(fileRows(first.databaseFile, `select * from ${table}`)).toEqual([]);
    }
    await store.cacheSyncStatus({ summary: { queued: 1 } });
    await store.cacheConnections([connection('monday', 'connected')]);
    await first.close();
    const schema = fileRows(first.databaseFile, 'select sql from sqlite_master order by rowid');

    const second = await harness(first.configDir);
    await createCacheStore(second.invoke).clearSession();
    expect(second.commands()).toEqual([...loadAndCreates, 'plugin:vault|forget', 'plugin:sql|execute']);
    expect(fileRows(second.databaseFile, 'select sql from sqlite_master order by rowid')).toEqual(schema);
    expect(fileRows(second.databaseFile, 'select payload, updated_at from sync_status_cache')).toEqual([
      { payload: '{"summary":{"queued":1}}', updated_at: '2025-03-01T10:00:00.000Z' },
    ]);
    expect(fileRows(second.databaseFile, 'select count(*) as n from connection_cache')).toEqual([{ n: 1 }]);
  });

  it('saves one session row, protected, and loads the same token and user back', async () => {
    const h = await harness();
    let now = '2025-03-01T10:00:00.000Z';
    const store = createCacheStore(h.invoke, () => new Date(now));

    await store.saveSession('first-token', { email: 'first@example.com' });
    now = '2025-03-01T11:30:00.250Z';
    await store.saveSession(TOKEN, user);

    const rows = fileRows<{ id: number; token: string; user_payload: string; saved_at: string }>(
      h.databaseFile,
      'select * from session_store',
    );
    expect(rows).toHaveLength(1);
    const [row] = rows;
    expect(row).toMatchObject({ id: 1, user_payload: JSON.stringify(user), saved_at: now });
    expect(row?.token).toMatch(/^(?:[A-Za-z0-9+/]{4})+(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/);
    expect(row?.token).not.toContain('operator-session');
    expect(Buffer.from(row?.token ?? '', 'base64').toString('latin1')).not.toContain('operator-session');

    const loaded = await store.loadSession();
    expect(loaded).toEqual({ token: TOKEN, user });
    expect(Object.keys(loaded?.user ?? {})).toEqual(Object.keys(user));

    // A later run of the program resumes the same session.
    await h.close();
    const next = await harness(h.configDir);
    expect(await createCacheStore(next.invoke).loadSession()).toEqual({ token: TOKEN, user });
  });

  it('clears a saved session, and clearing none is no failure', async () => {
    const h = await harness();
    const store = createCacheStore(h.invoke);
    await store.clearSession();
    await store.saveSession(TOKEN, user);
    await store.clearSession();
    await store.clearSession();
    expect(fileRows(h.databaseFile, 'select * from session_store')).toEqual([]);
    expect(await store.loadSession()).toBeNull();
  });

  it('leaves nothing after a sign-out that holds or can open the sealed token', async () => {
    const h = await harness();
    const store = createCacheStore(h.invoke);
    await store.saveSession(TOKEN, user);
    await store.cacheSyncStatus({ summary: { queued: 1 } });
    const [saved] = fileRows<{ token: string }>(h.databaseFile, 'select token from session_store');
    const sealed = saved?.token ?? '';
    expect(sealed).not.toBe('');
    expect(filesHolding(h.databaseFile, sealed)).not.toEqual([]);

    await store.clearSession();
    // Searched while the program still runs, its log and index files open.
    expect(existsSync(`${h.databaseFile}-shm`)).toBe(true);
    expect(filesHolding(h.databaseFile, sealed)).toEqual([]);
    expect(filesHolding(h.databaseFile, TOKEN)).toEqual([]);
    await expect(h.send('plugin:vault|unprotect', { data: sealed })).rejects.toMatch(/no token key is stored/);
    // The mirror stays.
    expect(fileRows(h.databaseFile, 'select count(*) as n from sync_status_cache')).toEqual([{ n: 1 }]);

    await h.close();
    const next = await harness(h.configDir);
    await expect(next.send('plugin:vault|unprotect', { data: sealed })).rejects.toMatch(/no token key is stored/);
    // The next sign-in gets a new key.
    const again = createCacheStore(next.invoke);
    await again.saveSession(TOKEN, user);
    expect(await again.loadSession()).toEqual({ token: TOKEN, user });
  });

  it('answers no session for an unreadable token or a user that is not JSON, keeping the row', async () => {
    const h = await harness();
    const store = createCacheStore(h.invoke);
    await store.saveSession(TOKEN, user);
    const [saved] = fileRows<{ token: string }>(h.databaseFile, 'select token from session_store');
    const sealed = saved?.token ?? '';
    const flipped = sealed.slice(0, 20) + (sealed[20] === 'A' ? 'B' : 'A') + sealed.slice(21);

    const rows: [string, string][] = [
      [flipped, JSON.stringify(user)],
      [sealed.slice(0, 30), JSON.stringify(user)],
      ['not base64 at all', JSON.stringify(user)],
      [TOKEN, JSON.stringify(user)],
      [sealed, '{"email": "ops@example.com"'],
    ];
    for (const [token, payload] of rows) {
      fileExecute(
        h.databaseFile,
        `update session_store set token = '${token}', user_payload = '${payload}' where id = 1`,
      );
      expect(await store.loadSession(), `${token} / ${payload}`).toBeNull();
      expect(fileRows(h.databaseFile, 'select token, user_payload from session_store')).toEqual([
        { token, user_payload: payload },
      ]);
    }
  });

  it('writes a batch of connections with one time, and sends nothing for an empty list', async () => {
    const h = await harness();
    let tick = 0;
    const store = createCacheStore(h.invoke, () => new Date(Date.UTC(2025, 2, 1, 12, 0, 0, tick++)));

    await store.cacheConnections([]);
    expect(h.commands()).toEqual(loadAndCreates);
    await store.cacheConnections([]);
    expect(h.commands()).toEqual(loadAndCreates);

    const monday = connection('monday', 'connected');
    const google = connection('google', 'error');
    await store.cacheConnections([monday, google]);
    const rows = fileRows<{ provider: string; payload: string; updated_at: string }>(
      h.databaseFile,
      'select * from connection_cache order by provider',
    );
    expect(rows.map((r) => [r.provider, r.payload])).toEqual([
      ['google', JSON.stringify(google)],
      ['monday', JSON.stringify(monday)],
    ]);
    expect(rows[0]?.updated_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(rows[0]?.updated_at).toBe(rows[1]?.updated_at);
  });

  it('keeps an error first columns and its latest payload', async () => {
    const h = await harness();
    const store = createCacheStore(h.invoke);
    const first = syncError('e-1', 'warning', 'Token expiring', '2025-02-28 09:00');
    const second = { ...syncError('e-1', 'critical', 'Token expired', '2025-03-01T00:00:00Z'), provider: 'monday' };

    await store.cacheSyncErrors([first]);
    await store.cacheSyncErrors([second]);
    expect(fileRows(h.databaseFile, 'select * from sync_error_cache')).toEqual([
      {
        id: 'e-1',
        provider: 'google',
        severity: 'warning',
        message: 'Token expiring',
        payload: JSON.stringify(second),
        created_at: '2025-02-28 09:00',
      },
    ]);
  });

  it('stops a list at an error without createdAt, with the database failure', async () => {
    const h = await harness();
    const store = createCacheStore(h.invoke);
    const list = [
      syncError('e-1', 'warning', 'one', '2025-03-01T00:00:00Z'),
      syncError('e-2', 'warning', 'two'),
      syncError('e-3', 'warning', 'three', '2025-03-01T00:00:00Z'),
    ];

    const failure: unknown = await store.cacheSyncErrors(list).then(
      () => 'no failure',
      (reason: unknown) => reason,
    );
    expect(failure).toMatch(/^error returned from database: \(code: 1299\) NOT NULL constraint failed: sync_error_cache\.created_at$/);
    expect(fileRows(h.databaseFile, 'select id from sync_error_cache')).toEqual([{ id: 'e-1' }]);
    expect(h.commands().slice(5)).toEqual(['plugin:sql|execute', 'plugin:sql|execute']);
  });

  it('opens once for operations started together on a fresh store', async () => {
    const h = await harness();
    const store = createCacheStore(h.invoke);
    await Promise.all([store.loadSession(), store.cacheConnections([]), store.clearSession()]);
    const sent = sqlCommands(h);
    expect(sent.slice(0, 5)).toEqual(loadAndCreates);
    expect(sent.filter((c) => c === 'plugin:sql|load')).toHaveLength(1);
    expect(sent.slice(5).sort()).toEqual(['plugin:sql|execute', 'plugin:sql|select']);
  });

  it('lets a refresh write status, connections and errors at once', async () => {
    const h = await harness();
    const store = createCacheStore(h.invoke);
    await store.loadSession();
    const status: SyncStatus = { summary: { queued: 2, running: 1 }, recentJobs: [] };
    const connections = ['monday', 'casebook', 'google'].map((p) => connection(p, 'connected'));
    const errors = Array.from({ length: 5 }, (_, i) => syncError(`e-${i}`, 'warning', `m${i}`, 'then'));

    await Promise.all(
      Array.from({ length: 3 }, () => [
        store.cacheSyncStatus(status),
        store.cacheConnections(connections),
        store.cacheSyncErrors(errors),
      ]).flat(),
    );
    expect(fileRows(h.databaseFile, 'select count(*) as n from sync_status_cache')).toEqual([{ n: 1 }]);
    expect(fileRows(h.databaseFile, 'select count(*) as n from connection_cache')).toEqual([{ n: 3 }]);
    expect(fileRows(h.databaseFile, 'select count(*) as n from sync_error_cache')).toEqual([{ n: 5 }]);
  });
});
