// The program killed (SIGKILL) at random moments of sign-in, refresh writes
// and sign-out. After each kill the cache passes SQLite's integrity check, the
// saved session is whole or absent, and the next start reaches a screen in
// bounded time. `make test` runs a short loop; `make soak` a long one
// (VARNHOLT_CRASH_KILLS) whose figures bench/README.md records.
import { copyFile, mkdtemp, readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { afterAll, describe, expect, it } from 'vitest';
import { isRunning, processTree, type ConsoleWindow } from '../../support/program';
import { waitFor } from '../../support/processes';
import { openScenario, type Scenario } from '../../support/scenario';
import { sqlite } from '../../support/sqlite';
import { clickButton, waitForView, type ConsoleView } from '../../support/screens';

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

// Killing the network process ends the page with it (WebKit counts it as a
// crash of the page, and the driver drops its session), so the window comes
// back through the reload of a crashed page: the console then restores its
// session from the cache, which the backend sees as a new "who am I" call
// and a refresh. Skipped until the window reloads a crashed page.
describe.skip("the web view's network process killed", () => {
  let scenario: Scenario | undefined;
  afterAll(async () => {
    await scenario?.dispose();
  });

  it('leaves a window that restores its session by itself', async () => {
    scenario = await openScenario('network-process');
    const backend = scenario.backend;
    const window = await scenario.open();
    await waitForView(window.session, 'the sign-in screen', (v) => v.screen === 'sign-in');
    await clickButton(window.session, 'Sign in');
    await waitForView(window.session, 'the dashboard', (v) => v.screen === 'dashboard' && v.refreshEnabled);

    const network: number[] = [];
    for (const pid of await processTree(window.pid)) {
      const name = await readFile(`/proc/${pid}/comm`, 'utf8').catch(() => '');
      if (name.startsWith('WebKitNetworkPr')) network.push(pid);
    }
    expect(network).toHaveLength(1);
    const mark = backend.requests.length;
    process.kill(network[0]!, 'SIGKILL');

    await waitFor(
      'the reloaded console to restore its session and refresh',
      () => {
        const sent = backend.requests.slice(mark).map((r) => `${r.method} ${r.path} ${r.status}`);
        return ['GET /api/me 200', 'GET /api/sync/status 200'].every((line) => sent.includes(line)) ? true : undefined;
      },
      30_000,
    );
    expect(await isRunning(window.pid)).toBe(true);
  });
});
