// One scenario's world: a temporary home, the development backend behind the
// recording port, and a driver that starts the program in that home.
import { setTimeout as sleep } from 'node:timers/promises';
import { createHome, type HomeOptions, type TempHome } from './home';
import { startBackend, type Backend, type RecordedRequest } from './backend';
import { Driver, type ConsoleWindow } from './program';

export interface Scenario {
  home: TempHome;
  backend: Backend;
  driver: Driver;
  /** The backend's API called directly, as the test's oracle (not recorded). */
  api: BackendApi;
  /** Starts the program; closed with the scenario unless closed before. */
  open(driver?: Driver): Promise<ConsoleWindow>;
  /** Another driver in the same home: a driver serves one session at a time. */
  anotherDriver(): Promise<Driver>;
  dispose(): Promise<void>;
}

export interface BackendApi {
  login(email: string, password: string): Promise<{ token: string; user: Record<string, unknown> }>;
  get<T>(path: string, token: string): Promise<T>;
  post<T>(path: string, token: string, body?: unknown): Promise<T>;
  /** The `error` text of an answer that must fail. */
  failure(method: 'GET' | 'POST', path: string, token: string, body?: unknown): Promise<{ status: number; error: unknown }>;
}

function backendApi(origin: string): BackendApi {
  const call = async (method: 'GET' | 'POST', path: string, token: string | null, body?: unknown) => {
    const headers: Record<string, string> = { 'content-type': 'application/json' };
    if (token) headers['authorization'] = `Bearer ${token}`;
    const init: RequestInit = { method, headers };
    if (method === 'POST') init.body = JSON.stringify(body ?? {});
    const response = await fetch(origin + path, init);
    return { status: response.status, json: (await response.json()) as unknown };
  };
  const ok = async <T>(method: 'GET' | 'POST', path: string, token: string | null, body?: unknown): Promise<T> => {
    const { status, json } = await call(method, path, token, body);
    if (status >= 400) throw new Error(`${method} ${path} answered ${status}: ${JSON.stringify(json)}`);
    return json as T;
  };
  return {
    login: (email, password) => ok('POST', '/api/auth/login', null, { email, password }),
    get: (path, token) => ok('GET', path, token),
    post: (path, token, body) => ok('POST', path, token, body),
    async failure(method, path, token, body) {
      const { status, json } = await call(method, path, token, body);
      return { status, error: (json as Record<string, unknown> | null)?.['error'] };
    },
  };
}

export async function openScenario(name: string, options: { jobStepMs?: number } & HomeOptions = {}): Promise<Scenario> {
  const home = await createHome(name, options);
  let backend: Backend | undefined;
  let driver: Driver | undefined;
  try {
    backend = await startBackend(home.root, options);
    driver = await Driver.start(home);
  } catch (failure) {
    await driver?.stop();
    await backend?.stop();
    await home.dispose();
    throw failure;
  }
  const windows: ConsoleWindow[] = [];
  const drivers: Driver[] = [driver];
  const started = { backend, driver };
  return {
    home,
    backend,
    driver,
    api: backendApi(backend.origin),
    async open(which = started.driver) {
      const window = await which.open();
      windows.push(window);
      return window;
    },
    async anotherDriver() {
      const another = await Driver.start(home);
      drivers.push(another);
      return another;
    },
    async dispose() {
      for (const window of windows) await window.close().catch(() => undefined);
      for (const each of drivers) await each.stop();
      await started.backend.stop();
      await home.dispose();
    },
  };
}

/**
 * Clicks `point` of `window` through the X server until the backend records
 * a request for `path` sent after a click, and answers that request. A click
 * on a missing or disabled button does nothing, so the first click that
 * reaches the backend shows that the button was there and enabled.
 */
export async function clickUntilRequested(
  window: ConsoleWindow,
  point: { x: number; y: number },
  backend: Backend,
  path: string,
  timeoutMs = 30_000,
): Promise<RecordedRequest> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const mark = backend.requests.length;
    await window.clickAt(point);
    for (const waitUntil = Date.now() + 2000; Date.now() < waitUntil; await sleep(50)) {
      const sent = backend.requests.slice(mark).find((r) => r.path === path);
      if (sent) return sent;
    }
  }
  throw new Error(`no click at ${JSON.stringify(point)} sent ${path} within ${timeoutMs} ms`);
}
