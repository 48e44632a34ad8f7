// Hostile input from the backend and a web view whose process dies: the
// console keeps working, and what it cached brings it back.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cacheContents } from '../../support/cache';
import { helperProcesses, isRunning, type ConsoleWindow } from '../../support/program';
import { waitFor } from '../../support/processes';
import { clickUntilRequested, openScenario, type Scenario } from '../../support/scenario';
import { buttonCentre, clickButton, onScreen, screenshot, waitForIdleDashboard, waitForView } from '../../support/screens';

const operator = 'admin@example.com';
// Half of an emoji's surrogate pair, as a backend that cuts texts by UTF-16
// units leaves it: JSON.stringify writes it as the escape "\ud83d".
const cutMessage = 'Token refresh failed \ud83d';

describe('hardening', () => {
  let scenario: Scenario;
  let window: ConsoleWindow;

  beforeAll(async () => {
    scenario = await openScenario('hardening');
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  it('a sync error cut mid-emoji reaches the dashboard, refreshes, and restarts into the dashboard', async () => {
    const { token } = await scenario.api.login(operator, 'rotate-it');
    const { errors } = await scenario.api.get<{ errors: Record<string, unknown>[] }>('/api/sync/errors', token);
    expect(errors.length).toBeGreaterThan(0);
    const cutRecord: Record<string, unknown> = { ...errors[0], message: cutMessage };
    const cut = { errors: errors.map((error, index) => (index === 0 ? cutRecord : error)) };
    await scenario.backend.addFault({
      path: '/api/sync/errors',
      method: 'GET',
      status: 200,
      body: JSON.stringify(cut),
      contentType: 'application/json',
    });

    window = await scenario.open();
    await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    await clickButton(window.session, 'Sign in');
    const dashboard = await waitForIdleDashboard(window.session);
    // The page shows the text as the backend sent it; drawing the half pair is the engine's business.
    expect(dashboard.errors.map((e) => e.message)).toContain(cutMessage);
    // What the host received as a lone surrogate it stored as U+FFFD (the
    // message column); the payload is JSON text the console wrote, whose
    // escape of the half pair is plain ASCII: kept byte for byte, it reads
    // back as the record that arrived.
    const cached = await cacheContents(scenario.home.databasePath);
    const row = cached.errors.find((each) => each['id'] === cutRecord['id']);
    expect(row?.['message']).toBe('Token refresh failed \ufffd');
    expect(JSON.parse(String(row?.['payload']))).toEqual(cutRecord);

    await clickButton(window.session, 'Refresh');
    const refreshed = await waitForIdleDashboard(window.session, 'the dashboard after a refresh');
    expect(refreshed.notice).toBeNull();
    await screenshot(window.session, '30-cut-emoji-dashboard');

    await window.close();
    window = await scenario.open();
    // Before the console has drawn anything the screen reads 'none'.
    const restarted = await waitForView(window.session, 'the restore to end', (v) => v.screen === 'dashboard' || v.screen === 'sign-in');
    expect(restarted.screen).toBe('dashboard');
    const again = await waitForIdleDashboard(window.session, 'the restarted dashboard at rest');
    expect(again.errors.map((e) => e.message)).toContain(cutMessage);
  });

  // The driver's session ends with the page, so what happens is told by the
  // program's standard error, the backend's log of what the console sent,
  // the web view's processes, and clicks sent through the X server.
  it('a killed web process is replaced, and the console restores its session as at a start', async () => {
    await scenario.backend.clearFaults();
    const backend = scenario.backend;
    const token = backend.lastToken();
    const refresh = await buttonCentre(window.session, 'Refresh');
    const restored = ['GET /api/me 200', 'GET /api/sync/status 200', 'GET /api/connections 200', 'GET /api/sync/errors 200'];
    const ourLines = () => scenario.driver.output().split('\n').filter((line) => line.startsWith('Varnholt: '));

    // Kills the page's process and answers the restore's requests and when it was killed.
    const killPage = async (what: string) => {
      const killed = await helperProcesses(window.pid, 'WebKitWebProces');
      expect(killed.length).toBeGreaterThan(0);
      const mark = backend.requests.length;
      const killedAt = Date.now();
      for (const pid of killed) process.kill(pid, 'SIGKILL');
      const sent = await waitFor(
        what,
        () => {
          const since = backend.requests.slice(mark);
          const lines = since.map((r) => `${r.method} ${r.path} ${r.status}`);
          return restored.every((line) => lines.includes(line)) ? since : undefined;
        },
        30_000,
      );
      const replacements = await helperProcesses(window.pid, 'WebKitWebProces');
      expect(replacements.filter((pid) => killed.includes(pid))).toEqual([]);
      return { sent, killedAt };
    };

    // The reloaded entry page restores the saved session: "who am I" and a
    // refresh with the token saved before, and no sign-in.
    const first = await killPage('the reloaded console to restore its session and refresh');
    expect(first.sent.some((r) => r.path === '/api/auth/login')).toBe(false);
    expect(new Set(first.sent.map((r) => r.authorization))).toEqual(new Set([`Bearer ${token}`]));
    expect(ourLines()).toEqual(["Varnholt: the web view's process crashed; reloading the console"]);

    // Dying again right after its reload: the next reload waits a second.
    const second = await killPage('the console to come back after a second death');
    const me = second.sent.find((r) => r.path === '/api/me')!;
    expect(me.at - second.killedAt).toBeGreaterThanOrEqual(1000);
    expect(ourLines().slice(1)).toEqual(["Varnholt: the web view's process crashed; reloading the console in 1 s"]);

    // What shows is the dashboard: its Refresh button, where it was, works.
    const clicked = await clickUntilRequested(window, refresh, backend, '/api/sync/status');
    expect(clicked.authorization).toBe(`Bearer ${token}`);
    expect(await isRunning(window.pid)).toBe(true);
  });
});
