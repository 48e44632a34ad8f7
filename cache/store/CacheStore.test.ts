import { describe, expect, it } from 'vitest';
import type { User } from '../../backend/index';
import { createCacheStore } from './CacheStore';
import type { Invoke } from './Invoke';
import { recordCalls } from './testing/recordingInvoke';

// A bridge that answers every database call and protects by tagging, failing
// the commands a test names with the bare string the host would send.
function fakeBridge(failures: Record<string, unknown> = {}): Invoke {
  return async (command, args = {}) => {
    await Promise.resolve();
    if (command in failures) throw failures[command];
    switch (command) {
      case 'plugin:sql|load':
        return args.db;
      case 'plugin:sql|execute':
        return [1, 1];
      case 'plugin:sql|select':
        return [];
      case 'plugin:vault|protect':
        return `sealed:${String(args.data)}`;
      case 'plugin:vault|forget':
        return true;
      default:
        throw `command ${command} not found`;
    }
  };
}

const user: User = { email: 'ops@example.com', name: 'Ops' };

describe('cache store over a bridge that fails', () => {
  it('keeps a refused open for every later operation and sends nothing more', async () => {
    const refusal = 'error returned from database: (code: 14) unable to open database file';
    const bridge = recordCalls(fakeBridge({ 'plugin:sql|load': refusal }));
    const store = createCacheStore(bridge.invoke);

    const outcomes = await Promise.allSettled([
      store.loadSession(),
      store.saveSession('t', user),
      store.clearSession(),
      store.cacheSyncStatus({ summary: {} }),
      store.cacheConnections([]),
      store.cacheSyncErrors([]),
    ]);
    await expect(store.loadSession()).rejects.toBe(refusal);

    for (const outcome of outcomes) expect(outcome).toEqual({ status: 'rejected', reason: refusal });
    expect(bridge.commands()).toEqual(['plugin:sql|load']);
  });

  it('stops the open at a failing create and keeps that failure', async () => {
    let executes = 0;
    const refusal = 'error returned from database: (code: 1) near "create": syntax error';
    const base = fakeBridge();
    const bridge = recordCalls(async (command, args) => {
      if (command === 'plugin:sql|execute' && ++executes === 2) throw refusal;
      return base(command, args);
    });
    const store = createCacheStore(bridge.invoke);

    await expect(store.cacheConnections([])).rejects.toBe(refusal);
    await expect(store.clearSession()).rejects.toBe(refusal);
    expect(bridge.commands()).toEqual(['plugin:sql|load', 'plugin:sql|execute', 'plugin:sql|execute']);
  });

  it('saves nothing and leaves no earlier session behind when the token cannot be protected', async () => {
    const refusal = 'token protection is unavailable: the keyring is locked';
    const bridge = recordCalls(fakeBridge({ 'plugin:vault|protect': refusal }));
    const store = createCacheStore(bridge.invoke);

    await expect(store.saveSession('secret-token', user)).rejects.toBe(refusal);
    expect(bridge.calls.slice(5).map(({ command, args }) => [command, args.query ?? args.data])).toEqual([
      ['plugin:vault|protect', 'secret-token'],
      ['plugin:sql|execute', 'delete from session_store where id = 1'],
    ]);
  });

  it('signs out even when the key cannot be dropped, dropping it before the delete', async () => {
    const bridge = recordCalls(fakeBridge({ 'plugin:vault|forget': 'token protection is unavailable: the keyring is locked' }));
    const store = createCacheStore(bridge.invoke);

    await expect(store.clearSession()).resolves.toBeUndefined();
    expect(bridge.calls.slice(5).map(({ command, args }) => [command, args.query])).toEqual([
      ['plugin:vault|forget', undefined],
      ['plugin:sql|execute', 'delete from session_store where id = 1'],
    ]);
  });

  it('passes a failing statement on as the bare value and answers a failed select as a failure', async () => {
    const refusal = 'database sqlite:varnholt.db not loaded';
    const store = createCacheStore(fakeBridge({ 'plugin:sql|select': refusal }));
    await expect(store.loadSession()).rejects.toBe(refusal);
  });
});

describe('cache store statements', () => {
  it('stamps writes with the clock in the 24-character UTC form', async () => {
    const bridge = recordCalls(fakeBridge());
    const store = createCacheStore(bridge.invoke, () => new Date(Date.UTC(2025, 0, 2, 3, 4, 5, 6)));
    await store.saveSession('secret-token', user);
    const save = bridge.calls.at(-1);
    expect(save?.args.values).toEqual(['sealed:secret-token', '{"email":"ops@example.com","name":"Ops"}', '2025-01-02T03:04:05.006Z']);
  });
});
