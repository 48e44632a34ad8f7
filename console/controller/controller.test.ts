import { describe, expect, it } from 'vitest';
import { BackendError } from '../../backend/index';
import { type ConsoleBackend, type ConsoleStore, createConsoleController } from './controller';
import { providerLabel } from './providerLabels';

// Recording fakes of the backend client, the cache store and the URL opener.
// Every call lands in one log, in call order; each operation's answer can be
// replaced per test, for instance by a promise the test settles itself.

type Operation = (...args: unknown[]) => Promise<unknown>;
type Call = [string, ...unknown[]];

const user = { email: 'ops@example.com', role: 'admin' };
const org = { name: 'Acme', slug: 'acme' };
const syncStatus = {
  summary: { queued: 2, running: 1, failed: 3, succeededToday: 9 },
  recentJobs: [{ id: 1, provider: 'google', message: 'Imported 4 rows', status: 'succeeded' }],
};
const connections = [
  { provider: 'monday', externalAccountLabel: 'Acme board', status: 'connected', authKind: 'oauth_authorization_code' },
];
const syncErrors = [
  { id: 'e1', provider: 'casebook', severity: 'warning', message: 'Rate limited', createdAt: '2024-05-01T10:00:00Z' },
];

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
const flush = (): Promise<void> => new Promise((done) => setTimeout(done, 0));

function setup() {
  const log: Call[] = [];
  const answers: Record<string, Operation> = {
    login: async () => ({ token: 'tok-a', user }),
    getMe: async () => ({ org }),
    getSyncStatus: async () => syncStatus,
    getConnections: async () => ({ connections }),
    getSyncErrors: async () => ({ errors: syncErrors }),
    queueSync: async () => ({ queued: true }),
    testConnection: async () => ({ ok: true, error: null }),
    startOAuth: async () => ({ authorizationUrl: 'https://consent.example/auth' }),
    loadSession: async () => null,
    saveSession: async () => undefined,
    clearSession: async () => undefined,
    cacheSyncStatus: async () => undefined,
    cacheConnections: async () => undefined,
    cacheSyncErrors: async () => undefined,
    openUrl: async () => undefined,
  };
  const recorded = (name: string) => (...args: unknown[]) => {
    log.push([name, ...args]);
    return answers[name]!(...args);
  };
  const group = (names: string[]) => Object.fromEntries(names.map((name) => [name, recorded(name)]));
  const controller = createConsoleController({
    backend: group([
      'login', 'getMe', 'getSyncStatus', 'getConnections', 'getSyncErrors', 'queueSync', 'testConnection', 'startOAuth',
    ]) as unknown as ConsoleBackend,
    store: group([
      'loadSession', 'saveSession', 'clearSession', 'cacheSyncStatus', 'cacheConnections', 'cacheSyncErrors',
    ]) as unknown as ConsoleStore,
    openUrl: recorded('openUrl') as (url: string) => Promise<unknown>,
    prefillEmail: 'admin@example.com',
    prefillPassword: 'rotate-it',
  });
  const names = () => log.map(([name]) => name);
  const clearLog = () => log.splice(0);
  return { controller, log, answers, names, clearLog };
}

/** A console whose restore adopted a saved session and loaded the demo data. */
async function signedIn() {
  const fake = setup();
  fake.answers.loadSession = async () => ({ token: 'tok-a', user });
  await fake.controller.restoreSession();
  fake.clearLog();
  return fake;
}

const fetches = ['getSyncStatus', 'getConnections', 'getSyncErrors'];
const cacheWrites = ['cacheSyncStatus', 'cacheConnections', 'cacheSyncErrors'];

describe('restoreSession', () => {
  it('without a saved session makes no backend call and shows the pre-filled sign-in form', async () => {
    const { controller, names } = setup();
    expect(controller.getState().restoring).toBe(true);
    await controller.restoreSession();
    expect(names()).toEqual(['loadSession']);
    expect(controller.getState()).toMatchObject({
      restoring: false,
      currentUser: null,
      notice: null,
      emailText: 'admin@example.com',
      passwordText: 'rotate-it',
    });
  });

  it.each([
    ['a refused token', 'getMe', () => Promise.reject(new BackendError('Invalid token', 401))],
    ['no network', 'getMe', () => Promise.reject(new BackendError('Failed to fetch'))],
    ['an unreadable saved session', 'loadSession', () => Promise.reject('database is locked')],
  ])('with %s clears the saved session and shows sign-in without a notice', async (_, operation, failing) => {
    const { controller, answers, names } = setup();
    answers.loadSession = async () => ({ token: 'tok-old', user });
    answers[operation] = failing;
    await controller.restoreSession();
    expect(names()).toContain('clearSession');
    expect(names()).not.toContain('getSyncStatus');
    expect(controller.getState()).toMatchObject({ restoring: false, currentUser: null, sessionToken: null, notice: null });
  });

  it('keeps the restoring screen until the first refresh has finished', async () => {
    const { controller, answers, log } = setup();
    answers.loadSession = async () => ({ token: 'tok-a', user });
    const status = deferred();
    answers.getSyncStatus = () => status.promise;
    const restore = controller.restoreSession();
    await flush();
    expect(controller.getState()).toMatchObject({
      restoring: true,
      busy: true,
      sessionToken: 'tok-a',
      currentUser: user,
      currentOrg: org,
      emailText: 'ops@example.com',
    });
    status.resolve(syncStatus);
    await restore;
    expect(controller.getState()).toMatchObject({ restoring: false, busy: false, syncStatus, notice: null });
    expect(log).toContainEqual(['getMe', 'tok-a']);
  });

  it('changes nothing once the screens are torn down', async () => {
    const { controller, answers, names } = setup();
    answers.loadSession = async () => ({ token: 'tok-a', user });
    const me = deferred();
    answers.getMe = () => me.promise;
    const restore = controller.restoreSession();
    await flush();
    const before = controller.getState();
    controller.tearDown();
    me.resolve({ org });
    await restore;
    expect(controller.getState()).toBe(before);
    expect(names()).not.toContain('getSyncStatus');
  });
});

describe('signIn', () => {
  it('shows the dashboard as soon as the login answers, then saves, learns the org and refreshes', async () => {
    const { controller, answers, log, names } = setup();
    await controller.restoreSession();
    controller.setEmailText(' ops@example.com ');
    controller.setPasswordText('');
    const save = deferred();
    answers.saveSession = () => save.promise;
    const signIn = controller.signIn();
    await flush();
    expect(controller.getState()).toMatchObject({ busy: true, currentUser: user, sessionToken: 'tok-a', currentOrg: null });
    save.resolve(undefined);
    await signIn;
    // The texts go out as typed, untrimmed and empty alike.
    expect(log).toContainEqual(['login', ' ops@example.com ', '']);
    expect(log).toContainEqual(['saveSession', 'tok-a', user]);
    expect(names()).toEqual(['loadSession', 'login', 'saveSession', 'getMe', ...fetches, ...cacheWrites]);
    expect(controller.getState()).toMatchObject({ busy: false, currentOrg: org, syncStatus, notice: null });
  });

  it('goes on without an organisation and without a notice when getMe fails', async () => {
    const { controller, answers, names } = setup();
    answers.getMe = () => Promise.reject(new BackendError('Request failed with 500', 500));
    await controller.signIn();
    expect(controller.getState()).toMatchObject({ currentUser: user, currentOrg: null, notice: null, syncStatus });
    expect(names()).toContain('getSyncStatus');
  });

  it.each([
    ['a failed login', 'login', new BackendError('Invalid e-mail or password.', 401), 'Invalid e-mail or password.', null],
    ['a login failing with an empty message', 'login', new BackendError('', 401), '', null],
    ['a bare failure of the save', 'saveSession', 'SQLITE_FULL', 'Sign in failed.', user],
  ])('%s sets the notice, skips the rest and ends busy', async (_, operation, failure, notice, currentUser) => {
    const { controller, answers, names } = setup();
    answers[operation] = () => Promise.reject(failure);
    await controller.signIn();
    expect(controller.getState()).toMatchObject({ notice, currentUser, currentOrg: null, syncStatus: null, busy: false });
    expect(names()).not.toContain('getMe');
    expect(names()).not.toContain('getSyncStatus');
  });

  it('treats a login answer without a token as a failed sign-in', async () => {
    const { controller, answers, names } = setup();
    answers.login = async () => ({ token: '', user });
    await controller.signIn();
    expect(controller.getState()).toMatchObject({ notice: 'Sign in failed.', currentUser: null, busy: false });
    expect(names()).toEqual(['login']);
  });
});

describe('refresh', () => {
  it('fetches at once, applies all three answers together and writes the cache at once', async () => {
    const { controller, answers, names } = await signedIn();
    const pending = Object.fromEntries([...fetches, ...cacheWrites].map((name) => [name, deferred()]));
    for (const name of [...fetches, ...cacheWrites]) answers[name] = () => pending[name]!.promise;
    const refresh = controller.refresh();
    await flush();
    expect(names()).toEqual(fetches);
    pending.getSyncStatus!.resolve({ summary: {} });
    pending.getConnections!.resolve({ connections: [] });
    await flush();
    expect(controller.getState().connectionList).toEqual(connections);
    pending.getSyncErrors!.resolve({ errors: [] });
    await flush();
    expect(names()).toEqual([...fetches, ...cacheWrites]);
    expect(controller.getState()).toMatchObject({ syncStatus: { summary: {} }, connectionList: [], errorList: [] });
    // Busy until the last write has finished, even after one has failed.
    pending.cacheConnections!.reject('disk I/O error');
    pending.cacheSyncStatus!.resolve(undefined);
    await flush();
    expect(controller.getState().busy).toBe(true);
    pending.cacheSyncErrors!.resolve(undefined);
    await refresh;
    expect(controller.getState()).toMatchObject({ busy: false, notice: 'Unable to refresh Varnholt.', errorList: [] });
  });

  it('changes no data when one of the three calls fails', async () => {
    const { controller, answers, names } = await signedIn();
    const before = controller.getState();
    answers.getSyncStatus = async () => ({ summary: { queued: 40 } });
    answers.getConnections = () => Promise.reject(new BackendError('Request failed with 502', 502));
    await controller.refresh();
    const after = controller.getState();
    expect(after.syncStatus).toBe(before.syncStatus);
    expect(after.connectionList).toBe(before.connectionList);
    expect(after.errorList).toBe(before.errorList);
    expect(after).toMatchObject({ notice: 'Request failed with 502', busy: false });
    expect(names()).not.toContain('cacheSyncStatus');
  });

  it('takes answers that break the record shapes without failing', async () => {
    const { controller, answers, log } = await signedIn();
    answers.getSyncStatus = async () => ({ recentJobs: 'none' });
    answers.getConnections = async () => ({});
    answers.getSyncErrors = async () => ({ errors: [null, syncErrors[0], 7] });
    await controller.refresh();
    expect(controller.getState()).toMatchObject({
      notice: null,
      syncStatus: { recentJobs: 'none' },
      connectionList: [],
      errorList: syncErrors,
    });
    expect(log).toContainEqual(['cacheConnections', []]);
  });

  it('keeps the notice when told to, and clears it by default', async () => {
    const { controller } = await signedIn();
    await controller.testProvider('google');
    expect(controller.getState().notice).toBe('Google Workspace connection OK.');
    await controller.refresh(undefined, true);
    expect(controller.getState().notice).toBe('Google Workspace connection OK.');
    await controller.refresh();
    expect(controller.getState().notice).toBeNull();
  });
});

describe('syncNow, testProvider and connectProvider', () => {
  it.each([
    ['the Manual sync button', undefined, 'Full sync queued.'],
    ['a row of an unknown platform', 'zendesk', 'zendesk sync queued.'],
    ['a row', 'google', 'google sync queued.'],
  ])('a sync from %s queues it, refreshes and keeps the notice', async (_, provider, notice) => {
    const { controller, log, names } = await signedIn();
    await controller.syncNow(provider);
    expect(log[0]).toEqual(['queueSync', 'tok-a', provider]);
    expect(names().slice(1)).toEqual([...fetches, ...cacheWrites]);
    expect(controller.getState()).toMatchObject({ notice, busy: false });
  });

  it('a sync keeps busy through its refresh; a failed queue skips the refresh', async () => {
    const { controller, answers, names, clearLog } = await signedIn();
    const status = deferred();
    answers.getSyncStatus = () => status.promise;
    const sync = controller.syncNow();
    await flush();
    expect(controller.getState()).toMatchObject({ busy: true, notice: 'Full sync queued.' });
    status.reject(new BackendError('Request failed with 503', 503));
    await sync;
    expect(controller.getState()).toMatchObject({ busy: false, notice: 'Request failed with 503' });

    clearLog();
    answers.queueSync = () => Promise.reject(new BackendError('Sync already running'));
    await controller.syncNow('monday');
    expect(names()).toEqual(['queueSync']);
    expect(controller.getState().notice).toBe('Sync already running');
  });

  it('a test announces itself at once without touching busy', async () => {
    const { controller, answers } = await signedIn();
    const test = deferred();
    answers.testConnection = () => test.promise;
    const running = controller.testProvider('casebook');
    expect(controller.getState()).toMatchObject({ notice: 'Testing Casebook PBC\u2026', busy: false });
    test.resolve({ ok: true, error: null });
    await running;
    expect(controller.getState()).toMatchObject({ notice: 'Casebook PBC connection OK.', busy: false });
  });

  it.each([
    [{ ok: false, error: null }, 'monday.com test failed: not connected'],
    [{ ok: false }, 'monday.com test failed: not connected'],
    [{ ok: false, error: 'token expired' }, 'monday.com test failed: token expired'],
    [null, 'monday.com test failed: not connected'],
  ])('a test answered %j shows %j', async (answer, notice) => {
    const { controller, answers } = await signedIn();
    answers.testConnection = async () => answer;
    await controller.testProvider('monday');
    expect(controller.getState().notice).toBe(notice);
  });

  it('a failed test shows its message and skips the refresh', async () => {
    const { controller, answers, names } = await signedIn();
    answers.testConnection = () => Promise.reject(new BackendError('Unknown provider'));
    await controller.testProvider('zendesk');
    expect(names()).toEqual(['testConnection']);
    expect(controller.getState().notice).toBe('Unknown provider');
  });

  it('Connect opens the consent page and says so, leaving busy and an earlier notice alone until then', async () => {
    const { controller, answers, log, clearLog } = await signedIn();
    await controller.testProvider('google');
    clearLog();
    const open = deferred();
    answers.openUrl = () => open.promise;
    const connect = controller.connectProvider('google');
    await flush();
    expect(controller.getState()).toMatchObject({ busy: false, notice: 'Google Workspace connection OK.' });
    open.resolve(undefined);
    await connect;
    expect(log).toEqual([
      ['startOAuth', 'tok-a', 'google'],
      ['openUrl', 'https://consent.example/auth'],
    ]);
    expect(controller.getState().notice).toBe('google OAuth opened. Tokens will be exchanged and stored by the backend.');
  });

  it.each([
    ['the opener fails with a bare value', 'openUrl', () => Promise.reject('no handler for https'), 'Unable to start OAuth.'],
    ['the OAuth start fails', 'startOAuth', () => Promise.reject(new BackendError('Provider disabled')), 'Provider disabled'],
    ['the answer has no URL', 'startOAuth', async () => ({}), 'Unable to start OAuth.'],
  ])('Connect shows a failure when %s', async (_, operation, failing, notice) => {
    const { controller, answers } = await signedIn();
    answers[operation] = failing;
    await controller.connectProvider('monday');
    expect(controller.getState()).toMatchObject({ notice, busy: false });
  });
});

describe('the failure mark of the notice', () => {
  it('marks the notice of a failed action only, and every later notice sets the mark afresh', async () => {
    const { controller, answers } = await signedIn();
    const mark = () => [controller.getState().notice, controller.getState().noticeIsFailure];
    const marks = [];
    answers.queueSync = () => Promise.reject(new BackendError('Sync already running'));
    await controller.syncNow();
    marks.push(mark());
    answers.queueSync = async () => ({ queued: true });
    await controller.syncNow('google');
    marks.push(mark());
    answers.openUrl = () => Promise.reject('denied');
    await controller.connectProvider('monday');
    marks.push(mark());
    await controller.refresh();
    marks.push(mark());
    expect(marks).toEqual([
      ['Sync already running', true],
      ['google sync queued.', false],
      ['Unable to start OAuth.', true],
      [null, false],
    ]);
  });
});

describe('busy and overlapping actions', () => {
  it('is a plain flag: the first action to finish lowers it, and the last refresh to land wins', async () => {
    const { controller, answers } = await signedIn();
    const first = deferred();
    const second = deferred();
    answers.getSyncStatus = () => first.promise;
    const one = controller.refresh();
    answers.getSyncStatus = () => second.promise;
    const two = controller.refresh();
    second.resolve({ summary: { queued: 2 } });
    await two;
    expect(controller.getState()).toMatchObject({ busy: false, syncStatus: { summary: { queued: 2 } } });
    first.resolve({ summary: { queued: 1 } });
    await one;
    expect(controller.getState().syncStatus).toEqual({ summary: { queued: 1 } });
  });
});

describe('signOut', () => {
  it('keeps the restored e-mail and the last notice, and makes no backend call', async () => {
    const { controller, answers, names } = await signedIn();
    answers.testConnection = () => Promise.reject(new BackendError('Token revoked'));
    await controller.testProvider('google');
    await controller.signOut();
    expect(names()).toEqual(['testConnection', 'clearSession']);
    expect(controller.getState()).toMatchObject({
      sessionToken: null,
      currentUser: null,
      currentOrg: null,
      syncStatus: null,
      connectionList: [],
      errorList: [],
      emailText: 'ops@example.com',
      notice: 'Token revoked',
    });
  });

  it('stays signed in, silently, when the saved session cannot be cleared', async () => {
    const { controller, answers } = await signedIn();
    answers.clearSession = () => Promise.reject('database is locked');
    const before = controller.getState();
    await controller.signOut();
    expect(controller.getState()).toBe(before);
  });
});

describe('actions without a token', () => {
  const run: [string, (c: ReturnType<typeof setup>['controller']) => Promise<void>][] = [
    ['refresh', (c) => c.refresh()],
    ['syncNow', (c) => c.syncNow()],
    ['syncNow with a provider', (c) => c.syncNow('google')],
    ['testProvider', (c) => c.testProvider('google')],
    ['connectProvider', (c) => c.connectProvider('google')],
  ];

  it.each(run)('%s does nothing while signed out', async (_, action) => {
    const { controller, clearLog, names } = setup();
    await controller.restoreSession();
    clearLog();
    const before = controller.getState();
    await action(controller);
    expect(names()).toEqual([]);
    expect(controller.getState()).toBe(before);
  });

  it.each(run)('%s does nothing with an empty token', async (_, action) => {
    const { controller, answers, clearLog, names } = setup();
    answers.loadSession = async () => ({ token: '', user });
    await controller.restoreSession();
    clearLog();
    const before = controller.getState();
    await action(controller);
    expect(names()).toEqual([]);
    expect(controller.getState()).toBe(before);
  });

  it('refresh with an explicit empty token does nothing', async () => {
    const { controller, clearLog, names } = await signedIn();
    clearLog();
    const before = controller.getState();
    await controller.refresh('');
    expect(names()).toEqual([]);
    expect(controller.getState()).toBe(before);
  });
});

describe('signing out while actions are in flight', () => {
  it.each([
    ['answers', (pending: ReturnType<typeof deferred>) => pending.resolve({ summary: { queued: 99 } })],
    ['fails', (pending: ReturnType<typeof deferred>) => pending.reject(new BackendError('Invalid token', 401))],
  ])('drops a refresh of the old session that %s afterwards, and lowers busy', async (_, settle) => {
    const { controller, answers, names, clearLog } = await signedIn();
    const status = deferred();
    answers.getSyncStatus = () => status.promise;
    const refresh = controller.refresh();
    await flush();
    await controller.signOut();
    expect(controller.getState().busy).toBe(true);
    clearLog();
    settle(status);
    await refresh;
    expect(controller.getState()).toMatchObject({ busy: false, syncStatus: null, connectionList: [], notice: null });
    expect(names()).toEqual([]);
  });

  it('keeps the next sign-in busy and clean when the old refresh lands during it', async () => {
    const { controller, answers, names, clearLog } = await signedIn();
    const oldStatus = deferred();
    answers.getSyncStatus = () => oldStatus.promise;
    const oldRefresh = controller.refresh();
    await flush();
    await controller.signOut();
    clearLog();

    answers.getSyncStatus = async () => syncStatus;
    const login = deferred();
    answers.login = () => login.promise;
    const signIn = controller.signIn();
    oldStatus.resolve({ summary: { queued: 99 } });
    await oldRefresh;
    expect(controller.getState()).toMatchObject({ busy: true, syncStatus: null, currentUser: null });

    login.resolve({ token: 'tok-b', user: { email: 'next@example.com' } });
    await signIn;
    expect(controller.getState()).toMatchObject({ busy: false, sessionToken: 'tok-b', syncStatus });
    // Only the new session's answers reached the cache.
    expect(names().filter((name) => name === 'cacheSyncStatus')).toHaveLength(1);
  });

  it('drops the results of a test, a sync and an OAuth start of the old session', async () => {
    const { controller, answers, names, clearLog } = await signedIn();
    const test = deferred();
    const queue = deferred();
    const oauth = deferred();
    answers.testConnection = () => test.promise;
    answers.queueSync = () => queue.promise;
    answers.startOAuth = () => oauth.promise;
    const actions = [controller.testProvider('google'), controller.syncNow('monday'), controller.connectProvider('casebook')];
    await controller.signOut();
    const after = controller.getState();
    clearLog();
    test.resolve({ ok: true, error: null });
    queue.resolve({});
    oauth.resolve({ authorizationUrl: 'https://consent.example/auth' });
    await Promise.all(actions);
    // The consent page of a signed-out session is not opened; nothing refreshes.
    expect(names()).toEqual([]);
    expect(controller.getState()).toEqual({ ...after, busy: false });
  });

  it('clears the saved session only after a save still in flight, and drops the rest of that sign-in', async () => {
    const { controller, answers, names } = setup();
    await controller.restoreSession();
    const save = deferred();
    const me = deferred();
    answers.saveSession = () => save.promise;
    answers.getMe = () => me.promise;
    const signIn = controller.signIn();
    await flush();
    const signOut = controller.signOut();
    await flush();
    expect(names()).not.toContain('clearSession');
    save.resolve(undefined);
    await signOut;
    expect(names().slice(-2)).toEqual(['getMe', 'clearSession']);
    me.resolve({ org });
    await signIn;
    expect(names().at(-1)).toBe('clearSession');
    expect(controller.getState()).toMatchObject({ currentUser: null, currentOrg: null, busy: false, notice: null });
  });
});

describe('providerLabel', () => {
  it.each([
    ['monday', 'monday.com'],
    ['casebook', 'Casebook PBC'],
    ['google', 'Google Workspace'],
    ['zendesk', 'zendesk'],
    ['constructor', 'constructor'],
    [undefined, ''],
  ])('%s reads %j', (key, label) => {
    expect(providerLabel(key)).toBe(label);
  });
});
