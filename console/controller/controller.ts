import type { BackendClient, LoginResponse } from '../../backend/index';
import type { CacheStore } from '../../cache/store/index';
import { connectionsOf, errorsOf, isRecord, orgOf, testNotice } from './answers';
import {
  noticeFor,
  oauthFallback,
  refreshFallback,
  signInFallback,
  syncFallback,
  testFallback,
  unusableAnswer,
} from './failures';
import { providerLabel } from './providerLabels';
import { createSerialQueue } from './serialQueue';
import { type ConsoleState, initialState } from './state';

export type ConsoleBackend = Pick<
  BackendClient,
  'login' | 'getMe' | 'getSyncStatus' | 'getConnections' | 'getSyncErrors' | 'queueSync' | 'testConnection' | 'startOAuth'
>;

export type ConsoleStore = Pick<
  CacheStore,
  'loadSession' | 'saveSession' | 'clearSession' | 'cacheSyncStatus' | 'cacheConnections' | 'cacheSyncErrors'
>;

export interface ConsoleDeps {
  backend: ConsoleBackend;
  store: ConsoleStore;
  /** Opens a page in the system's default browser; rejects with the host's bare error value. */
  openUrl: (url: string) => Promise<unknown>;
  prefillEmail: string;
  prefillPassword: string;
}

/** What the screens may call. None of them rejects. */
export interface ConsoleActions {
  restoreSession(): Promise<void>;
  signIn(): Promise<void>;
  signOut(): Promise<void>;
  refresh(token?: string | null, keepNotice?: boolean): Promise<void>;
  syncNow(provider?: string): Promise<void>;
  testProvider(provider: string): Promise<void>;
  connectProvider(provider: string): Promise<void>;
  setEmailText(text: string): void;
  setPasswordText(text: string): void;
}

export type StateListener = (state: ConsoleState) => void;

export interface ConsoleController extends ConsoleActions {
  getState(): ConsoleState;
  subscribe(listener: StateListener): () => void;
  /** The screens have been removed from the page; a restore still running then changes nothing. */
  tearDown(): void;
}

const hasToken = (token: unknown): token is string => typeof token === 'string' && token !== '';

export function createConsoleController(deps: ConsoleDeps): ConsoleController {
  const { backend, store, openUrl } = deps;
  let state = initialState(deps.prefillEmail, deps.prefillPassword);
  const listeners = new Set<StateListener>();
  let tornDown = false;

  // Each sign-out starts a new generation. An action remembers the generation
  // it started in and drops whatever it learns once that is no longer the
  // current one, so nothing of one sign-in reaches the screens or the cache
  // of the next.
  let generation = 0;
  const isCurrent = (started: number): boolean => started === generation;

  // The generation of the last action that raised `busy`. An action left over
  // from an earlier sign-in may lower the flag only if nobody in the current
  // one raised it since; otherwise the sign-in button could stay disabled.
  let busyGeneration = 0;

  // Saving and clearing the session land in the order they were asked for:
  // a sign-out during a sign-in's save must not be overtaken by that save.
  const sessionWrite = createSerialQueue();

  function update(patch: Partial<ConsoleState>): void {
    // A new notice is a plain one unless it says otherwise.
    const failure = 'notice' in patch ? { noticeIsFailure: patch.noticeIsFailure ?? false } : {};
    state = { ...state, ...patch, ...failure };
    for (const listener of [...listeners]) listener(state);
  }

  function raiseBusy(started: number, patch: Partial<ConsoleState> = {}): void {
    busyGeneration = started;
    update({ ...patch, busy: true });
  }

  function lowerBusy(started: number): void {
    if (isCurrent(started) || busyGeneration !== generation) update({ busy: false });
  }

  function noticeIfCurrent(started: number, failure: unknown, fallback: string): void {
    if (isCurrent(started)) update({ notice: noticeFor(failure, fallback), noticeIsFailure: true });
  }

  async function refresh(token: string | null | undefined = state.sessionToken, keepNotice = false): Promise<void> {
    if (!hasToken(token)) return;
    const started = generation;
    raiseBusy(started, keepNotice ? {} : { notice: null });
    try {
      // The first failure fails the whole refresh: all three parts change or none does.
      const [status, connectionsAnswer, errorsAnswer] = await Promise.all([
        backend.getSyncStatus(token),
        backend.getConnections(token),
        backend.getSyncErrors(token),
      ]);
      if (!isCurrent(started)) return;
      const syncStatus = isRecord(status) ? status : null;
      const connectionList = connectionsOf(connectionsAnswer);
      const errorList = errorsOf(errorsAnswer);
      update({ syncStatus, connectionList, errorList });
      await settleAll([
        store.cacheSyncStatus(status),
        store.cacheConnections(connectionList),
        store.cacheSyncErrors(errorList),
      ]);
    } catch (failure) {
      noticeIfCurrent(started, failure, refreshFallback);
    } finally {
      lowerBusy(started);
    }
  }

  async function clearSavedSession(): Promise<boolean> {
    try {
      await sessionWrite(() => store.clearSession());
      return true;
    } catch {
      return false;
    }
  }

  async function restoreSession(): Promise<void> {
    const started = generation;
    let saved: Awaited<ReturnType<ConsoleStore['loadSession']>>;
    let me: unknown;
    try {
      saved = await store.loadSession();
      if (saved) me = await backend.getMe(saved.token);
    } catch {
      // Unreadable session, refused token, no network: start signed out, silently.
      saved = null;
      await clearSavedSession();
    }
    if (tornDown) return;
    if (saved && isCurrent(started)) {
      const email = isRecord(saved.user) ? saved.user.email : undefined;
      update({
        sessionToken: saved.token,
        currentUser: saved.user,
        currentOrg: orgOf(me),
        ...(typeof email === 'string' ? { emailText: email } : {}),
      });
      await refresh(saved.token);
      if (tornDown) return;
    }
    update({ restoring: false });
  }

  async function signIn(): Promise<void> {
    const started = generation;
    raiseBusy(started, { notice: null });
    try {
      const answer: unknown = await backend.login(state.emailText, state.passwordText);
      if (!isCurrent(started)) return;
      // Without a token and a user there is nobody to sign in.
      if (!isRecord(answer) || !hasToken(answer['token']) || !isRecord(answer['user'])) throw unusableAnswer;
      const { token, user } = answer as LoginResponse;
      update({ sessionToken: token, currentUser: user });
      await sessionWrite(() => store.saveSession(token, user));
      if (!isCurrent(started)) return;
      let me: unknown = null;
      try {
        me = await backend.getMe(token);
      } catch {
        // Without an organisation the dashboard simply hides its webhook section.
      }
      if (!isCurrent(started)) return;
      update({ currentOrg: orgOf(me) });
      await refresh(token);
    } catch (failure) {
      noticeIfCurrent(started, failure, signInFallback);
    } finally {
      lowerBusy(started);
    }
  }

  async function signOut(): Promise<void> {
    // A failed clearing leaves the operator signed in and says nothing.
    if (!(await clearSavedSession())) return;
    generation += 1;
    update({
      sessionToken: null,
      currentUser: null,
      currentOrg: null,
      syncStatus: null,
      connectionList: [],
      errorList: [],
    });
  }

  async function syncNow(provider?: string): Promise<void> {
    const token = state.sessionToken;
    if (!hasToken(token)) return;
    const started = generation;
    raiseBusy(started, { notice: null });
    try {
      try {
        await backend.queueSync(token, provider);
      } catch (failure) {
        noticeIfCurrent(started, failure, syncFallback);
        return;
      }
      if (!isCurrent(started)) return;
      update({ notice: provider === undefined ? 'Full sync queued.' : `${provider} sync queued.` });
      await refresh(token, true);
    } finally {
      lowerBusy(started);
    }
  }

  async function testProvider(provider: string): Promise<void> {
    const token = state.sessionToken;
    if (!hasToken(token)) return;
    const started = generation;
    const label = providerLabel(provider);
    update({ notice: `Testing ${label}\u2026` });
    let answer: unknown;
    try {
      answer = await backend.testConnection(token, provider);
    } catch (failure) {
      noticeIfCurrent(started, failure, testFallback);
      return;
    }
    if (!isCurrent(started)) return;
    update({ notice: testNotice(label, answer) });
    await refresh(token, true);
  }

  async function connectProvider(provider: string): Promise<void> {
    const token = state.sessionToken;
    if (!hasToken(token)) return;
    const started = generation;
    try {
      const answer: unknown = await backend.startOAuth(token, provider);
      // The consent page belongs to this sign-in; after a sign-out it is not opened.
      if (!isCurrent(started)) return;
      const url = isRecord(answer) ? answer['authorizationUrl'] : undefined;
      if (typeof url !== 'string') throw unusableAnswer;
      await openUrl(url);
      if (!isCurrent(started)) return;
      update({ notice: `${provider} OAuth opened. Tokens will be exchanged and stored by the backend.` });
    } catch (failure) {
      noticeIfCurrent(started, failure, oauthFallback);
    }
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    tearDown() {
      tornDown = true;
    },
    restoreSession,
    signIn,
    signOut,
    refresh,
    syncNow,
    testProvider,
    connectProvider,
    setEmailText: (text) => update({ emailText: text }),
    setPasswordText: (text) => update({ passwordText: text }),
  };
}

/**
 * Waits until every operation has finished, then fails with the first
 * failure to have happened, if any.
 */
async function settleAll(operations: readonly Promise<unknown>[]): Promise<void> {
  let failed = false;
  let firstFailure: unknown;
  await Promise.all(
    operations.map((operation) =>
      operation.catch((failure: unknown) => {
        if (!failed) {
          failed = true;
          firstFailure = failure;
        }
      }),
    ),
  );
  if (failed) throw firstFailure;
}
