// A long day against a misbehaving backend: refreshes and actions with the
// development backend's fault controls cycling (slow answers, 500s, HTML
// bodies, dropped connections, 10 MB bodies, malformed JSON, wrong member
// types). Every action must end with `busy` cleared and its own notice, the
// program must live through all of it, its cache must pass the integrity
// check, and its memory after the run must be within 10 % of its memory
// after the first 100 actions. Figures go to standard output for
// bench/README.md.
import { setTimeout as sleep } from 'node:timers/promises';
import { afterAll, describe, expect, it } from 'vitest';
import { isRunning, processTree, type ConsoleWindow } from '../../tests/support/program';
import type { FaultRule } from '../../tests/support/backend';
import { openScenario, type Scenario } from '../../tests/support/scenario';
import { sqlite } from '../../tests/support/sqlite';
import { clickButton, clickRowButton, waitForView, type ConsoleView } from '../../tests/support/screens';
import { totalPssKiB } from '../peers/procfs';

const actionCount = Number(process.env['VARNHOLT_SOAK_ACTIONS'] ?? 1000);
const warmUp = 100;

type Press = 'Refresh' | 'Manual sync' | 'Test' | 'Sync';

interface Step {
  name: string;
  press: Press;
  fault?: FaultRule;
  /** Whether the notice the action ends with is the right one. */
  notice: (text: string | null) => boolean;
  /** Requests the action sends before it ends. */
  requests: number;
  /** What else the dashboard must show when the action has ended. */
  shows?: (view: ConsoleView) => boolean;
}

const jsonParseError = (text: string | null) => text !== null && /JSON Parse error/.test(text);
const refreshOk = (text: string | null) => text === null;
const fullSync = (text: string | null) => text === 'Full sync queued.';
const tenMegabytes = 10 * 1024 * 1024;

// One cycle of faults; the soak runs through it again and again.
const cycle: Step[] = [
  { name: 'refresh', press: 'Refresh', notice: refreshOk, requests: 3 },
  {
    name: 'slow status',
    press: 'Refresh',
    fault: { path: '/api/sync/status', method: 'GET', delayMs: 700, times: 1 },
    notice: refreshOk,
    requests: 3,
  },
  {
    name: '500 with a message',
    press: 'Refresh',
    fault: { path: '/api/connections', method: 'GET', status: 500, body: { error: 'Soak says no' }, times: 1 },
    notice: (t) => t === 'Soak says no',
    requests: 3,
  },
  {
    name: '500 with an HTML page',
    press: 'Refresh',
    fault: { path: '/api/sync/errors', method: 'GET', status: 500, body: '<html><body>oops</body></html>', times: 1 },
    notice: (t) => t === 'Request failed with 500',
    requests: 3,
  },
  {
    name: '200 with an HTML page',
    press: 'Refresh',
    fault: { path: '/api/sync/status', method: 'GET', status: 200, body: '<!doctype html><p>login</p>', times: 1 },
    notice: jsonParseError,
    requests: 3,
  },
  {
    name: 'dropped connection',
    press: 'Refresh',
    // Until cleared: the web view retries a GET whose connection dropped
    // before any answer, so a single drop would never show.
    fault: { path: '/api/sync/errors', method: 'GET', drop: true },
    notice: (t) => t === 'Load failed',
    requests: 3,
  },
  {
    name: '10 MB status',
    press: 'Refresh',
    fault: {
      path: '/api/sync/status',
      method: 'GET',
      status: 200,
      body: { summary: { queued: 0, running: 0, failed: 0, succeededToday: 0 }, recentJobs: [] },
      padTo: tenMegabytes,
      times: 1,
    },
    notice: refreshOk,
    requests: 3,
  },
  {
    name: '10 MB HTML error',
    press: 'Refresh',
    fault: { path: '/api/connections', method: 'GET', status: 502, body: '<html>', padTo: tenMegabytes, times: 1 },
    notice: (t) => t === 'Request failed with 502',
    requests: 3,
  },
  {
    name: 'malformed JSON',
    press: 'Refresh',
    fault: { path: '/api/connections', method: 'GET', status: 200, body: '{"connections": [', times: 1 },
    notice: jsonParseError,
    requests: 3,
  },
  {
    name: 'wrong member types',
    press: 'Refresh',
    fault: {
      path: '/api/sync/errors',
      method: 'GET',
      status: 200,
      body: { errors: [{ id: 7, provider: 3, severity: null, message: ['x'], createdAt: false }] },
      times: 1,
    },
    // The console must not fail; the mirror refuses the error row (a NULL
    // severity), which the refresh reports with its fallback text.
    notice: (t) => t === 'Unable to refresh Varnholt.',
    requests: 3,
  },
  {
    name: 'connections of the wrong type',
    press: 'Refresh',
    fault: { path: '/api/connections', method: 'GET', status: 200, body: { connections: 'none' }, times: 1 },
    // Read as no connections at all, which the dashboard shows as such.
    notice: refreshOk,
    requests: 3,
    shows: (v) => v.connections.length === 0,
  },
  { name: 'manual sync', press: 'Manual sync', notice: fullSync, requests: 4 },
  {
    name: 'manual sync refused',
    press: 'Manual sync',
    fault: { path: '/api/sync/manual', method: 'POST', status: 503, body: { error: 'Queue paused' }, times: 1 },
    notice: (t) => t === 'Queue paused',
    requests: 1,
  },
  { name: 'row sync', press: 'Sync', notice: (t) => t === 'casebook sync queued.', requests: 4 },
  {
    name: 'test',
    press: 'Test',
    notice: (t) => t === 'Casebook PBC connection OK.' || (t?.startsWith('Casebook PBC test failed: ') ?? false),
    requests: 4,
  },
  {
    name: 'test answered with a page',
    press: 'Test',
    fault: { path: '/api/connections/casebook/test', method: 'POST', status: 500, body: '<h1>500</h1>', times: 1 },
    notice: (t) => t === 'Request failed with 500',
    requests: 1,
  },
  {
    name: 'slow test',
    press: 'Test',
    fault: { path: '/api/connections/casebook/test', method: 'POST', delayMs: 500, times: 1 },
    notice: (t) => t === 'Casebook PBC connection OK.' || (t?.startsWith('Casebook PBC test failed: ') ?? false),
    requests: 4,
  },
];

async function press(window: ConsoleWindow, which: Press): Promise<void> {
  if (which === 'Test' || which === 'Sync') await clickRowButton(window.session, 'Casebook PBC', which);
  else await clickButton(window.session, which);
}

/** The program's process tree's memory, the median of three samples a second apart. */
async function treeMemoryKiB(pid: number): Promise<number> {
  const samples: number[] = [];
  for (let i = 0; i < 3; i++) {
    await sleep(1000);
    samples.push(await totalPssKiB(await processTree(pid)));
  }
  return samples.sort((a, b) => a - b)[1]!;
}

describe('soak', () => {
  let scenario: Scenario | undefined;
  afterAll(async () => {
    await scenario?.dispose();
  });

  it(`${actionCount} actions against a misbehaving backend`, async () => {
    scenario = await openScenario('soak', { jobStepMs: 200 });
    const backend = scenario.backend;
    const window = await scenario.open();
    await waitForView(window.session, 'the sign-in screen', (v) => v.screen === 'sign-in');
    await clickButton(window.session, 'Sign in');
    await waitForView(window.session, 'the dashboard', (v) => v.screen === 'dashboard' && v.refreshEnabled);

    const failures: string[] = [];
    const byStep: Record<string, number> = {};
    let memoryAfterWarmUp = 0;
    let done = 0;
    const started = Date.now();
    for (let i = 0; i < actionCount; i++) {
      const step = cycle[i % cycle.length]!;
      if (step.fault) await backend.addFault(step.fault);
      const mark = backend.requests.length;
      await press(window, step.press);
      let last: ConsoleView | undefined;
      try {
        last = await waitForView(
          window.session,
          `the end of "${step.name}"`,
          (v) =>
            v.screen === 'dashboard' &&
            v.refreshEnabled &&
            backend.requests.length >= mark + step.requests &&
            step.notice(v.notice) &&
            (step.shows?.(v) ?? v.connections.length === 3),
          30_000,
        );
      } catch (failure) {
        failures.push(`action ${i} (${step.name}): ${String(failure).slice(0, 2000)}`);
      }
      byStep[step.name] = (byStep[step.name] ?? 0) + 1;
      done++;
      // A rule the action did not use up must not leak into the next one.
      if (step.fault) await backend.clearFaults();
      if (!last && failures.length > 20) break;
      if (i + 1 === warmUp) memoryAfterWarmUp = await treeMemoryKiB(window.pid);
    }
    const seconds = (Date.now() - started) / 1000;
    const alive = await isRunning(window.pid);
    const memoryAfterRun = await treeMemoryKiB(window.pid);
    const integrity = await sqlite(scenario.home.databasePath, 'pragma integrity_check');
    const growth = memoryAfterWarmUp > 0 ? (memoryAfterRun - memoryAfterWarmUp) / memoryAfterWarmUp : NaN;
    console.log(
      `soak: ${JSON.stringify({
        actions: done,
        seconds: Math.round(seconds),
        failures: failures.length,
        alive,
        integrity: integrity[0]?.['integrity_check'],
        memoryAfterWarmUpKiB: memoryAfterWarmUp,
        memoryAfterRunKiB: memoryAfterRun,
        growthPercent: Math.round(growth * 1000) / 10,
        byStep,
      })}`,
    );
    await window.close();

    expect(failures).toEqual([]);
    expect(done).toBe(actionCount);
    expect(alive).toBe(true);
    expect(integrity).toEqual([{ integrity_check: 'ok' }]);
    expect(Math.abs(growth)).toBeLessThanOrEqual(0.1);
  });
});
