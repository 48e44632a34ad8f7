// An operator's session from the first start to sign-out, in one home.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { cacheContents, filesHolding } from '../../support/cache';
import { backendData, expectedDashboard } from '../../support/oracle';
import { apiBaseUrl, type ConsoleWindow } from '../../support/program';
import { openScenario, type Scenario } from '../../support/scenario';
import { sqlite } from '../../support/sqlite';
import {
  clickButton,
  screenshot,
  typeInto,
  view,
  waitForIdleDashboard,
  waitForView,
  onScreen,
} from '../../support/screens';

// A second operator of the demo organisation, so that the e-mail a restore
// brings back is told apart from the pre-filled one.
const operator = 'second@example.com';
const password = 'rotate-it';

describe('a session from first start to sign-out', () => {
  let scenario: Scenario;
  let window: ConsoleWindow;
  let token = '';

  beforeAll(async () => {
    scenario = await openScenario('session');
    await sqlite(
      scenario.backend.databasePath,
      `insert into users (org_id, email, name, role, password_hash)
       select org_id, '${operator}', 'Second Operator', 'admin', password_hash from users where email = 'admin@example.com'`,
    );
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  it('first start shows the sign-in screen with the pre-filled texts and calls no backend', async () => {
    window = await scenario.open();
    const signIn = await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    expect(signIn).toMatchObject({
      email: 'admin@example.com',
      password: 'rotate-it',
      apiUrl: apiBaseUrl(),
      notice: null,
      signInEnabled: true,
    });
    await screenshot(window.session, '01-first-start-sign-in');
    // The restore ran to its end: the database exists with its tables and no session.
    const cache = await cacheContents(scenario.home.databasePath);
    expect(cache.tables).toEqual(['connection_cache', 'session_store', 'sync_error_cache', 'sync_status_cache']);
    expect(cache.session).toEqual([]);
    await sleep(500);
    expect(scenario.backend.requests).toEqual([]);
  });

  it('signing in shows the demo data and keeps the session with its token protected', async () => {
    await typeInto(window.session, 0, operator);
    await clickButton(window.session, 'Sign in');
    const dashboard = await waitForIdleDashboard(window.session);
    token = scenario.backend.lastToken() ?? '';
    expect(token).not.toBe('');
    const data = await backendData(scenario.api, token);
    expect(dashboard).toMatchObject({ ...expectedDashboard(data), notice: null });
    expect(dashboard.connections).toHaveLength(3);
    expect(dashboard.jobs.length).toBeGreaterThan(0);
    expect(dashboard.errors.length).toBeGreaterThan(0);
    await screenshot(window.session, '02-signed-in-dashboard');

    // Searched before anything else opens the file, while the program still
    // has its write-ahead log and shared-memory files.
    expect(existsSync(`${scenario.home.databasePath}-wal`)).toBe(true);
    expect(await filesHolding(scenario.home.databasePath, token)).toEqual([]);
    const cache = await cacheContents(scenario.home.databasePath);
    expect(cache.session).toHaveLength(1);
    const saved = cache.session[0]!;
    expect(String(saved['token'])).toMatch(/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/);
    expect(saved['token']).not.toContain(token);
    const { user } = await scenario.api.login(operator, password);
    expect(saved['user_payload']).toBe(JSON.stringify(user));
    // The mirror holds each record as the backend sent it, compact.
    expect(cache.status.map((row) => row['payload'])).toEqual([JSON.stringify(data.status)]);
    expect(Object.fromEntries(cache.connections.map((row) => [row['provider'], row['payload']]))).toEqual(
      Object.fromEntries(data.connections.map((c) => [c['provider'], JSON.stringify(c)])),
    );
    expect(cache.errors.map((row) => row['payload']).sort()).toEqual(data.errors.map((e) => JSON.stringify(e)).sort());
  });

  it('a restart resumes the session, the restoring screen staying until the first refresh', async () => {
    await window.close();
    // A program that ended cleanly has closed its database: SQLite folds the
    // write-ahead log back in and removes it with the last connection.
    expect(existsSync(`${scenario.home.databasePath}-wal`)).toBe(false);
    // Slow answers hold the restore long enough to see it.
    await scenario.backend.addFault({ path: '/api/me', method: 'GET', delayMs: 4000, times: 1 });
    await scenario.backend.addFault({ path: '/api/sync/status', method: 'GET', delayMs: 4000, times: 1 });
    const before = scenario.backend.requests.length;

    window = await scenario.open();
    const restoring = await view(window.session);
    expect(restoring).toMatchObject({ screen: 'restoring', restoringText: 'Restoring your session\u2026' });
    await screenshot(window.session, '03-restart-restoring');
    const first = await waitForView(window.session, 'the restore to end', (v) => v.screen !== 'restoring');
    // The dashboard comes up with its data, never empty.
    expect(first.screen).toBe('dashboard');
    expect(first.connections).toHaveLength(3);
    expect(first.operator).toBe(operator);
    await screenshot(window.session, '04-restart-dashboard');

    const sent = scenario.backend.requests.slice(before);
    expect(sent.some((r) => r.path === '/api/auth/login')).toBe(false);
    expect(sent.find((r) => r.path === '/api/me')?.authorization).toBe(`Bearer ${token}`);
  });

  it('signing out keeps the e-mail, the last notice and the cached data, and removes the session', async () => {
    await clickButton(window.session, 'Manual sync');
    await waitForView(window.session, 'the sync notice', (v) => v.notice === 'Full sync queued.' && v.refreshEnabled);
    const cached = await cacheContents(scenario.home.databasePath);
    const before = scenario.backend.requests.length;

    await clickButton(window.session, 'Sign out');
    const signIn = await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    expect(signIn).toMatchObject({ email: operator, password: 'rotate-it', notice: 'Full sync queued.' });
    expect(signIn.noticeClasses).toEqual(expect.arrayContaining(['notice', 'error']));
    await screenshot(window.session, '05-signed-out');

    const after = await cacheContents(scenario.home.databasePath);
    expect(after.session).toEqual([]);
    expect({ ...after, session: [] }).toEqual({ ...cached, session: [] });
    expect(after.status).toHaveLength(1);
    expect(scenario.backend.requests.length).toBe(before);
  });
});
