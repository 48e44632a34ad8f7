// Hostile input from the backend and a web view whose process dies: the
// console keeps working, and what it cached brings it back.
import { readdir, readFile } from 'node:fs/promises';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cacheContents } from '../../support/cache';
import type { ConsoleWindow } from '../../support/program';
import { openScenario, type Scenario } from '../../support/scenario';
import { clickButton, onScreen, screenshot, waitForIdleDashboard, waitForView } from '../../support/screens';

const operator = 'admin@example.com';
// Half of an emoji's surrogate pair, as a backend that cuts texts by UTF-16
// units leaves it: JSON.stringify writes it as the escape "\ud83d".
const cutMessage = 'Token refresh failed \ud83d';

/** The web view's processes below the program, as `ps` would name them. */
async function webProcessesOf(pid: number): Promise<number[]> {
  const found: number[] = [];
  const parents = new Map<number, number>();
  const names = new Map<number, string>();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const close = stat.lastIndexOf(')');
    if (close < 0) continue;
    names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
    parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
  }
  for (const [child, name] of names) {
    if (!name.startsWith('WebKitWebProces')) continue;
    for (let up = parents.get(child); up !== undefined && up > 1; up = parents.get(up)) {
      if (up === pid) {
        found.push(child);
        break;
      }
    }
  }
  return found;
}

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
    const cutRecord = { ...errors[0], message: cutMessage };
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
    const restarted = await waitForView(window.session, 'the restore to end', (v) => v.screen !== 'restoring');
    expect(restarted.screen).toBe('dashboard');
    const again = await waitForIdleDashboard(window.session, 'the restarted dashboard at rest');
    expect(again.errors.map((e) => e.message)).toContain(cutMessage);
  });

  // Not yet passing: the driver loses its session with the web process, so
  // the reload has to be watched another way (the window test proves it).
  it.skip('a killed web process is replaced, and the console restores its session as at a start', async () => {
    await scenario.backend.clearFaults();
    const before = scenario.backend.requests.length;
    const killed = await webProcessesOf(window.pid);
    expect(killed.length).toBeGreaterThan(0);
    for (const pid of killed) process.kill(pid, 'SIGKILL');

    const back = await waitForView(window.session, 'the dashboard after the reload', (v) => v.screen === 'dashboard');
    expect(back.operator).toBe(operator);
    await waitForIdleDashboard(window.session, 'the reloaded dashboard at rest');
    // Restored from the saved session: no new sign-in.
    const sent = scenario.backend.requests.slice(before);
    expect(sent.some((r) => r.path === '/api/auth/login')).toBe(false);
    expect(sent.some((r) => r.path === '/api/me')).toBe(true);
    const said = scenario.driver.output().split('\n').filter((line) => line.startsWith('Varnholt: '));
    expect(said).toEqual(["Varnholt: the web view's process crashed; reloading the console"]);
    await screenshot(window.session, '31-after-web-process-death');
  });
});
