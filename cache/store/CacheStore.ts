import type { Connection, SyncError, SyncStatus, User } from '../../backend/index';
import { DatabaseHandle } from './DatabaseHandle';
import type { Invoke } from './Invoke';
import {
  CACHE_CONNECTION,
  CACHE_SYNC_ERROR,
  CACHE_SYNC_STATUS,
  CLEAR_SESSION,
  CREATE_TABLES,
  DATABASE_NAME,
  LOAD_SESSION,
  SAVE_SESSION,
} from './statements';

export interface SavedSession {
  token: string;
  user: User;
}

/**
 * The console's local memory: the saved session, and a mirror of the last
 * fetched sync data. Every failure is the host's bare error value, unchanged.
 */
export interface CacheStore {
  /** The saved session, or null when none is saved or it cannot be read back. */
  loadSession(): Promise<SavedSession | null>;
  saveSession(token: string, user: User): Promise<void>;
  clearSession(): Promise<void>;
  cacheSyncStatus(status: SyncStatus): Promise<void>;
  cacheConnections(connections: Connection[]): Promise<void>;
  cacheSyncErrors(errors: SyncError[]): Promise<void>;
}

interface SessionRow {
  token: unknown;
  user_payload: unknown;
}

// Records are stored whole, as they arrived, members unknown to us included.
const jsonText = (record: unknown): string => JSON.stringify(record);

/** One store per console life: its database is opened once, on first use. */
export function createCacheStore(invoke: Invoke, now: () => Date = () => new Date()): CacheStore {
  let opening: Promise<DatabaseHandle> | undefined;

  // The open is remembered before its first command goes out, so callers
  // arriving meanwhile share it; its outcome, failure included, is final.
  const openCache = (): Promise<DatabaseHandle> => {
    opening ??= Promise.resolve().then(async () => {
      const db = await DatabaseHandle.load(invoke, DATABASE_NAME);
      for (const statement of CREATE_TABLES) await db.execute(statement);
      return db;
    });
    return opening;
  };

  const timestamp = (): string => now().toISOString();

  return {
    async loadSession() {
      const db = await openCache();
      const [row] = await db.select<SessionRow>(LOAD_SESSION);
      if (!row) return null;
      // A token sealed for another account or machine, or a damaged row, is
      // no session; the row stays until the next save or clear.
      let token: string;
      try {
        token = (await invoke('plugin:vault|unprotect', { data: row.token })) as string;
      } catch {
        return null;
      }
      if (typeof row.user_payload !== 'string') return null;
      try {
        return { token, user: JSON.parse(row.user_payload) as User };
      } catch {
        return null;
      }
    },

    async saveSession(token, user) {
      const db = await openCache();
      let protectedToken: unknown;
      try {
        protectedToken = await invoke('plugin:vault|protect', { data: token });
      } catch (failure) {
        // This operator's session cannot be kept, so an earlier operator's
        // must not stay behind to be restored at the next start instead.
        await db.execute(CLEAR_SESSION).catch(() => undefined);
        throw failure;
      }
      await db.execute(SAVE_SESSION, [protectedToken, jsonText(user), timestamp()]);
    },

    async clearSession() {
      const db = await openCache();
      // The key goes first: whatever happens to the delete, no copy of the
      // sealed token left anywhere can be opened again. Without a reachable
      // keyring the delete alone still takes the token out of the files.
      await invoke('plugin:vault|forget').catch(() => undefined);
      await db.execute(CLEAR_SESSION);
    },

    async cacheSyncStatus(status) {
      const db = await openCache();
      await db.execute(CACHE_SYNC_STATUS, [jsonText(status), timestamp()]);
    },

    async cacheConnections(connections) {
      const db = await openCache();
      const batchTime = timestamp();
      for (const connection of connections) {
        await db.execute(CACHE_CONNECTION, [connection.provider, jsonText(connection), batchTime]);
      }
    },

    async cacheSyncErrors(errors) {
      const db = await openCache();
      for (const error of errors) {
        await db.execute(CACHE_SYNC_ERROR, [
          error.id,
          error.provider,
          error.severity,
          error.message,
          jsonText(error),
          error.createdAt,
        ]);
      }
    },
  };
}
