// The program killed (SIGKILL) at random moments of sign-in, refresh writes
// and sign-out. After each kill the cache passes SQLite's integrity check, the
// saved session is whole or absent, and the next start reaches a screen in
// bounded time. `make test` runs a short loop; `make soak` a long one
// (VARNHOLT_CRASH_KILLS) whose figures bench/README.md records.
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { afterAll, describe, expect, it } from 'vitest';
import { helperProcesses, isRunning, processTree, type ConsoleWindow } from '../../support/program';
import { waitFor } from '../../support/processes';
import { clickUntilRequested, openScenario, type Scenario } from '../../support/scenario';
import { sqlite } from '../../support/sqlite';
import { buttonCentre, clickButton, waitForView, type ConsoleView } from '../../support/screens';

const kills = Number(process.env['VARNHOLT_CRASH_KILLS'] ?? 6);
/** Optional bound on the whole loop: no round starts after it. */
const budgetMs = Number(process.env['VARNHOLT_CRASH_MINUTES'] ?? 0) * 60_000;
const seed = Number(process.env['VARNHOLT_CRASH_SEED'] ?? Date.now() % 1_000_000);
/** How long a start may take to show the sign-in screen or the dashboard. */
const startBoundMs = 30_000;

/** A small seeded generator, so a failing run can be repeated with its seed. */
function random(state: number): () => number {
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const atRest = (v: ConsoleView) =>
  (v.screen === 'sign-in' && v.signInEnabled) || (v.screen === 'dashboard' && v.refreshEnabled);

const sealedForm = /^(?:[A-Za-z0-9+/]{4})+(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/**
 * What is wrong with the files the killed program left, checked on a copy so
 * that the next start recovers the originals itself.
 */
async function damageAfterKill(databasePath: string): Promise<string[]> {
  if (!existsSync(databasePath)) return [];
  const dir = await mkdtemp(join(tmpdir(), 'varnholt-crash-'));
  try {
    const copy = join(dir, 'varnholt.db');
    await copyFile(databasePath, copy);
    if (existsSync(`${databasePath}-wal`)) await copyFile(`${databasePath}-wal`, `${copy}-wal`);
    const problems: string[] = [];
    const check = await sqlite(copy, 'pragma integrity_check');
    if (JSON.stringify(check) !== JSON.stringify([{ integrity_check: 'ok' }])) {
      problems.push(`integrity_check: ${JSON.stringify(check)}`);
    }
    const tables = await sqlite(copy, "select name from sqlite_master where name = 'session_store'");
    if (tables.length === 0) return problems;
    const rows = await sqlite(copy, 'select id, token, user_payload, saved_at from session_store');
    if (rows.length > 1) problems.push(`${rows.length} session rows`);
    for (const row of rows) {
      const token = String(row['token'] ?? '');
      // Format version, 24-byte nonce and 16-byte tag at least.
      if (!sealedForm.test(token) || Buffer.from(token, 'base64').length < 1 + 24 + 16) {
        problems.push(`a session token that is not a whole sealed token: ${token.length} characters`);
      }
      try {
        const user = JSON.parse(String(row['user_payload'])) as Record<string, unknown>;
        if (typeof user['email'] !== 'string') problems.push('a saved user without an e-mail');
      } catch {
        problems.push('a saved user that is not JSON');
      }
      if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(String(row['saved_at']))) problems.push('a bad saved_at');
    }
    return problems;
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

/** Kills the program alone, as a crash would, and waits until its helpers have gone too. */
async function killProgram(window: ConsoleWindow): Promise<void> {
  const tree = await processTree(window.pid);
  process.kill(window.pid, 'SIGKILL');
  await waitFor(
    'the killed program and its helpers to end',
    async () => {
      for (const pid of tree) if (await isRunning(pid)) return undefined;
      return true;
    },
    20_000,
  );
  await window.session.delete().catch(() => undefined);
}

describe('killed at random moments', () => {
  let scenario: Scenario | undefined;
  afterAll(async () => {
    await scenario?.dispose();
  });

  it(`${kills} kills during sign-in, refresh writes and sign-out lose nothing`, { timeout: budgetMs > 0 ? budgetMs + 180_000 : 60_000 + kills * 60_000 }, async () => {
    const next = random(seed);
    scenario = await openScenario('crashes');
    const figures = { seed, kills: 0, failures: 0, minutes: 0, actions: {} as Record<string, number>, slowestStartMs: 0 };
    const failures: string[] = [];
    let window: ConsoleWindow | undefined;
    try {
      const loopStarted = Date.now();
      for (let round = 0; round < kills; round++) {
        if (budgetMs > 0 && Date.now() - loopStarted > budgetMs) break;
        const started = Date.now();
        window = await scenario.open();
        let screen: ConsoleView;
        try {
          screen = await waitForView(window.session, 'a screen after the start', atRest, startBoundMs);
        } catch (failure) {
          failures.push(`round ${round}: no screen within ${startBoundMs} ms: ${String(failure)}`);
          break;
        }
        figures.slowestStartMs = Math.max(figures.slowestStartMs, Date.now() - started);

        // Half the sign-in screens are signed in from first, so that refresh
        // writes and sign-outs are killed as often as sign-ins.
        if (screen.screen === 'sign-in' && next() < 0.5) {
          await clickButton(window.session, 'Sign in');
          await waitForView(window.session, 'the dashboard', (v) => v.screen === 'dashboard' && v.refreshEnabled);
          screen = { ...screen, screen: 'dashboard' };
        }
        const choices = screen.screen === 'sign-in' ? ['Sign in'] : ['Refresh', 'Manual sync', 'Sign out'];
        const action = choices[Math.floor(next() * choices.length)]!;
        figures.actions[action] = (figures.actions[action] ?? 0) + 1;
        await clickButton(window.session, action);
        // Mostly early, inside the writes; sometimes once the action has settled.
        await sleep(Math.floor(next() * next() * 2500));
        await killProgram(window);
        window = undefined;
        figures.kills++;

        for (const problem of await damageAfterKill(scenario.home.databasePath)) {
          failures.push(`round ${round}, killed during ${action}: ${problem}`);
        }
      }
      // The start after the last kill must reach a screen too.
      window = await scenario.open();
      await waitForView(window.session, 'a screen after the last kill', atRest, startBoundMs).catch((failure: unknown) =>
        failures.push(`after the last kill: ${String(failure)}`),
      );
      figures.failures = failures.length;
      figures.minutes = Math.round((Date.now() - loopStarted) / 6000) / 10;
      console.log(`crash loop: ${JSON.stringify(figures)}`);
    } finally {
      if (window) await window.close().catch(() => undefined);
    }
    expect(failures).toEqual([]);
    if (budgetMs === 0) expect(figures.kills).toBe(kills);
  });
});

// Killing the network process leaves the page running in its own process
// (nothing is reloaded and the console keeps its state); WebKit ends the
// driver's session with it, so the rest is told by the backend, the web
// view's processes and clicks sent through the X server. A request in flight
// fails; the next one starts a new network process. The host has nothing to
// do here: the engine tells it nothing, and nothing is lost.
describe("the web view's network process killed", () => {
  let scenario: Scenario | undefined;
  afterAll(async () => {
    await scenario?.dispose();
  });

  it('keeps the page, ends the refresh in flight, and the next refresh goes through a new network process', async () => {
    scenario = await openScenario('network-process');
    const backend = scenario.backend;
    const window = await scenario.open();
    await waitForView(window.session, 'the sign-in screen', (v) => v.screen === 'sign-in');
    await clickButton(window.session, 'Sign in');
    await waitForView(window.session, 'the dashboard', (v) => v.screen === 'dashboard' && v.refreshEnabled);
    const token = backend.lastToken();
    const refresh = await buttonCentre(window.session, 'Refresh');
    const pages = await helperProcesses(window.pid, 'WebKitWebProces');
    const network = await helperProcesses(window.pid, 'WebKitNetworkPr');
    expect(network).toHaveLength(1);

    // A refresh whose status request the backend holds when the process dies.
    await backend.addFault({ path: '/api/sync/status', method: 'GET', delayMs: 20_000 });
    const mark = backend.requests.length;
    await clickButton(window.session, 'Refresh');
    await waitFor('the held status request', () =>
      backend.requests.slice(mark).some((r) => r.path === '/api/sync/status') ? true : undefined,
    );
    const cachedBefore = await sqlite(scenario.home.databasePath, 'select updated_at from sync_status_cache');
    process.kill(network[0]!, 'SIGKILL');
    await backend.clearFaults();

    // The failed refresh clears busy, so a later click on Refresh is
    // answered; its requests reach the backend through a new network process.
    const clicked = await clickUntilRequested(window, refresh, backend, '/api/sync/status');
    expect(clicked.authorization).toBe(`Bearer ${token}`);
    await waitFor('the refresh to be mirrored into the cache', async () => {
      const now = await sqlite(scenario!.home.databasePath, 'select updated_at from sync_status_cache');
      return JSON.stringify(now) !== JSON.stringify(cachedBefore) ? true : undefined;
    });
    const replaced = await helperProcesses(window.pid, 'WebKitNetworkPr');
    expect(replaced).toHaveLength(1);
    expect(replaced).not.toContain(network[0]);
    // The page was never reloaded: same process, no restore, nothing said.
    expect(await helperProcesses(window.pid, 'WebKitWebProces')).toEqual(pages);
    expect(backend.requests.slice(mark).some((r) => r.path === '/api/me')).toBe(false);
    expect(scenario.driver.output()).not.toContain('Varnholt: ');
    expect(await isRunning(window.pid)).toBe(true);
  });
});
