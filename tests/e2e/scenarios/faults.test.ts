// Backend failures while the console runs: the notice line tells the operator,
// and nothing on screen or in the cache is lost.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { cacheContents } from '../../support/cache';
import type { FaultRule } from '../../support/backend';
import type { ConsoleWindow } from '../../support/program';
import { openScenario, type Scenario } from '../../support/scenario';
import { sqlite } from '../../support/sqlite';
import {
  clickButton,
  clickRowButton,
  onScreen,
  screenshot,
  waitForIdleDashboard,
  waitForView,
  type ConsoleView,
} from '../../support/screens';

async function signedIn(scenario: Scenario): Promise<ConsoleWindow> {
  const window = await scenario.open();
  await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
  await clickButton(window.session, 'Sign in');
  await waitForIdleDashboard(window.session);
  return window;
}

/** The parts of the dashboard that come from the backend. */
const data = ({ metrics, connections, jobs, errors, webhooks, operator }: ConsoleView) => ({
  metrics,
  connections,
  jobs,
  errors,
  webhooks,
  operator,
});

describe('backend faults', () => {
  let scenario: Scenario;
  let window: ConsoleWindow;
  let baseline: ConsoleView;

  beforeAll(async () => {
    scenario = await openScenario('faults');
    window = await signedIn(scenario);
    baseline = await waitForIdleDashboard(window.session);
  });
  afterEach(async () => {
    await scenario.backend.clearFaults();
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  // "Load failed" is the web view's own text for a connection that broke.
  it.each<[string, FaultRule, string]>([
    [
      'a 500 with an error text',
      { path: '/api/sync/status', method: 'GET', status: 500, body: { error: 'Sync store unavailable' } },
      'Sync store unavailable',
    ],
    ['a 500 without one', { path: '/api/connections', method: 'GET', status: 500, body: {} }, 'Request failed with 500'],
    ['a 500 with a page for a body', { path: '/api/sync/errors', method: 'GET', status: 500, body: '<h1>oops</h1>' }, 'Request failed with 500'],
    ['a dropped connection', { path: '/api/sync/errors', method: 'GET', drop: true }, 'Load failed'],
  ])('%s on "Refresh" shows its message and loses nothing', async (name, rule, message) => {
    const cached = await cacheContents(scenario.home.databasePath);
    await scenario.backend.addFault(rule);
    await clickButton(window.session, 'Refresh');
    const shown = await waitForView(window.session, 'the failure notice', (v) => v.notice !== null && v.refreshEnabled);
    expect(shown.notice).toBe(message);
    expect(data(shown)).toEqual(data(baseline));
    expect(await cacheContents(scenario.home.databasePath)).toEqual(cached);
    await screenshot(window.session, `20-fault-${name.replaceAll(' ', '-')}`);
  });

  it('a slow answer keeps the console busy until it lands', async () => {
    await scenario.backend.addFault({ path: '/api/sync/errors', method: 'GET', delayMs: 3000, times: 1 });
    await clickButton(window.session, 'Refresh');
    const busy = await waitForView(window.session, 'the busy header', (v) => !v.refreshEnabled);
    expect(busy.manualSyncEnabled).toBe(false);
    // The failure notice of the previous press has gone.
    expect(busy.notice).toBeNull();
    await screenshot(window.session, '21-slow-answer-busy');
    const landed = await waitForView(window.session, 'the slow refresh', (v) => v.refreshEnabled, 15_000);
    expect(landed.notice).toBeNull();
    expect(data(landed)).toEqual(data(baseline));
  });

  it('a refused manual sync shows the message, queues nothing and does not refresh', async () => {
    const jobs = await sqlite(scenario.backend.databasePath, 'select count(*) as n from jobs');
    await scenario.backend.addFault({
      path: '/api/sync/manual',
      method: 'POST',
      status: 503,
      body: { error: 'Sync queue is paused' },
    });
    const mark = scenario.backend.requests.length;
    await clickButton(window.session, 'Manual sync');
    await waitForView(window.session, 'the failure notice', (v) => v.notice === 'Sync queue is paused' && v.refreshEnabled);
    expect(scenario.backend.requests.slice(mark).map((r) => `${r.method} ${r.path} ${r.status}`)).toEqual([
      'POST /api/sync/manual 503',
    ]);
    expect(await sqlite(scenario.backend.databasePath, 'select count(*) as n from jobs')).toEqual(jobs);
  });
});

describe('a token revoked on the backend while the console runs', () => {
  let scenario: Scenario;
  let window: ConsoleWindow;

  beforeAll(async () => {
    scenario = await openScenario('revoked');
    window = await signedIn(scenario);
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  it("shows the backend's message after each action, and the operator stays on the dashboard", async () => {
    const token = scenario.backend.lastToken() ?? '';
    await scenario.backend.revokeTokens();
    const { status, error } = await scenario.api.failure('GET', '/api/sync/status', token);
    expect(status).toBe(401);
    expect(error).toEqual(expect.any(String));

    const actions: [string, () => Promise<void>, string][] = [
      ['Refresh', () => clickButton(window.session, 'Refresh'), 'GET /api/sync/status'],
      ['Manual sync', () => clickButton(window.session, 'Manual sync'), 'POST /api/sync/manual'],
      ['Test', () => clickRowButton(window.session, 'Casebook PBC', 'Test'), 'POST /api/connections/casebook/test'],
      ['Connect', () => clickRowButton(window.session, 'Google Workspace', 'Connect'), 'POST /api/connections/google/oauth/start'],
    ];
    for (const [name, press, request] of actions) {
      const mark = scenario.backend.requests.length;
      await press();
      // The same message may already show: wait for this action's refused request.
      await waitForView(
        window.session,
        `the refusal of ${name}`,
        (v) =>
          scenario.backend.requests.slice(mark).some((r) => `${r.method} ${r.path}` === request && r.status === 401) &&
          v.notice === error &&
          v.refreshEnabled,
      );
      expect((await waitForIdleDashboard(window.session)).screen).toBe('dashboard');
    }
    expect(await scenario.home.openedUrls()).toEqual([]);
    await screenshot(window.session, '22-revoked-token');
  });

  it('the next start clears the session and shows the sign-in screen with no notice', async () => {
    await window.close();
    window = await scenario.open();
    const signIn = await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    expect(signIn.notice).toBeNull();
    expect((await cacheContents(scenario.home.databasePath)).session).toEqual([]);
    await screenshot(window.session, '23-revoked-next-start');
  });
});
