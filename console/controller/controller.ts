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

/** An action's body: it waits for each call with `yield* step(call)`. */
type ActionBody = () => Generator<Promise<unknown>, void, unknown>;

function* step<T>(operation: Promise<T>): Generator<Promise<T>, T, unknown> {
  // The runner sends back exactly what the yielded promise fulfilled with.
  return (yield operation) as T;
}

interface RunOptions {
  /** Holds `busy` up for the whole action; these changes come with raising it. */
  busy?: Partial<ConsoleState>;
  /** The notice of a failure that carries no message of its own. */
  fallback: string;
}

export function createConsoleController(deps: ConsoleDeps): ConsoleController {
  const { backend, store, openUrl } = deps;
  let state = initialState(deps.prefillEmail, deps.prefillPassword);
  const listeners = new Set<StateListener>();
  let tornDown = false;

  // Each sign-out starts a new generation. An action ends at the first call it
  // waits for once the generation it started in is no longer the current
  // one, so nothing of one sign-in reaches the screens or the cache of the
  // next.
  let generation = 0;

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

  /** Runs an action to its end; it never fails, its failure becomes the notice. */
  async function run(options: RunOptions, body: ActionBody): Promise<void> {
    const started = generation;
    if (options.busy) {
      busyGeneration = started;
      update({ ...options.busy, busy: true });
    }
    try {
      // The body resumes here, with the call's result or failure, in the same
      // turn as after a plain `await`; a wrapping promise would cost a turn and
      // let a sign-out's clearing overtake a sign-in's next call.
      const action = body();
      let next = action.next();
      while (!next.done) {
        let result: unknown;
        let failed = false;
        try {
          result = await next.value;
        } catch (failure) {
          result = failure;
          failed = true;
        }
        if (started !== generation) return;
        next = failed ? action.throw(result) : action.next(result);
      }
    } catch (failure) {
      if (started === generation) update({ notice: noticeFor(failure, options.fallback), noticeIsFailure: true });
    } finally {
      if (options.busy && (started === generation || busyGeneration !== generation)) update({ busy: false });
    }
  }

  async function refresh(token: string | null | undefined = state.sessionToken, keepNotice = false): Promise<void> {
    if (!hasToken(token)) return;
    await run({ busy: keepNotice ? {} : { notice: null }, fallback: refreshFallback }, function* () {
      // The first failure fails the whole refresh: all three parts change or none does.
      const [status, connectionsAnswer, errorsAnswer] = yield* step(
        Promise.all([backend.getSyncStatus(token), backend.getConnections(token), backend.getSyncErrors(token)]),
      );
      const syncStatus = isRecord(status) ? status : null;
      const connectionList = connectionsOf(connectionsAnswer);
      const errorList = errorsOf(errorsAnswer);
      update({ syncStatus, connectionList, errorList });
      yield* step(
        settleAll([
          store.cacheSyncStatus(status),
          store.cacheConnections(connectionList),
          store.cacheSyncErrors(errorList),
        ]),
      );
    });
  }

  async function clearSavedSession(): Promise<boolean> {
    try {
      await sessionWrite(() => store.clearSession());
      return true;
    } catch {
      return false;
    }
  }

  // The restore runs outside the runner: it finishes, and ends the restoring
  // screen, even when a sign-out has made it stale.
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
    if (saved && started === generation) {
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

  function signIn(): Promise<void> {
    return run({ busy: { notice: null }, fallback: signInFallback }, function* () {
      const answer: unknown = yield* step(backend.login(state.emailText, state.passwordText));
      // Without a token and a user there is nobody to sign in.
      if (!isRecord(answer) || !hasToken(answer['token']) || !isRecord(answer['user'])) throw unusableAnswer;
      const { token, user } = answer as LoginResponse;
      update({ sessionToken: token, currentUser: user });
      yield* step(sessionWrite(() => store.saveSession(token, user)));
      // Without an organisation the dashboard simply hides its webhook section.
      const me = yield* step(backend.getMe(token).catch(() => null));
      update({ currentOrg: orgOf(me) });
      yield* step(refresh(token));
    });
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
    await run({ busy: { notice: null }, fallback: syncFallback }, function* () {
      yield* step(backend.queueSync(token, provider));
      update({ notice: provider === undefined ? 'Full sync queued.' : `${provider} sync queued.` });
      yield* step(refresh(token, true));
    });
  }

  async function testProvider(provider: string): Promise<void> {
    const token = state.sessionToken;
    if (!hasToken(token)) return;
    const label = providerLabel(provider);
    await run({ fallback: testFallback }, function* () {
      update({ notice: `Testing ${label}\u2026` });
      const answer = yield* step(backend.testConnection(token, provider));
      update({ notice: testNotice(label, answer) });
      yield* step(refresh(token, true));
    });
  }

  async function connectProvider(provider: string): Promise<void> {
    const token = state.sessionToken;
    if (!hasToken(token)) return;
    await run({ fallback: oauthFallback }, function* () {
      // After a sign-out the runner ends the action here: the consent page belongs to this sign-in.
      const answer: unknown = yield* step(backend.startOAuth(token, provider));
      const url = isRecord(answer) ? answer['authorizationUrl'] : undefined;
      if (typeof url !== 'string') throw unusableAnswer;
      yield* step(openUrl(url));
      update({ notice: `${provider} OAuth opened. Tokens will be exchanged and stored by the backend.` });
    });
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

/** Waits until every operation has finished, then fails with the first failure to have happened, if any. */
async function settleAll(operations: readonly Promise<unknown>[]): Promise<void> {
  const failures: unknown[] = [];
  await Promise.all(operations.map((operation) => operation.catch((failure: unknown) => void failures.push(failure))));
  if (failures.length > 0) throw failures[0];
}
