// The dashboard's actions against the live backend: syncs, tests and OAuth.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { providerKeys, providerLabels } from '../../../console/controller/providerLabels';
import { backendData, expectedDashboard } from '../../support/oracle';
import { waitFor } from '../../support/processes';
import { readlink } from 'node:fs/promises';
import { helperProcesses, type ConsoleWindow } from '../../support/program';
import { openScenario, type Scenario } from '../../support/scenario';
import { sqlite } from '../../support/sqlite';
import { clickButton, clickRowButton, screenshot, waitForIdleDashboard, waitForView } from '../../support/screens';

describe('dashboard actions', () => {
  let scenario: Scenario;
  let window: ConsoleWindow;
  let token = '';

  /** Jobs per provider in the backend's own table. */
  const jobCounts = async (): Promise<Record<string, number>> =>
    Object.fromEntries(
      (await sqlite(scenario.backend.databasePath, 'select provider, count(*) as n from jobs group by provider')).map(
        (row) => [String(row['provider']), Number(row['n'])],
      ),
    );

  const runnerIdle = () =>
    waitFor(
      "the backend's runner to finish every job",
      async () => {
        const status = await scenario.api.get<{ summary: Record<string, number> }>('/api/sync/status', token);
        return status.summary['queued'] === 0 && status.summary['running'] === 0 ? true : undefined;
      },
      30_000,
      200,
    );

  /** Presses "Refresh" and checks the dashboard against what the backend holds now. */
  const refreshShowsBackend = async () => {
    await clickButton(window.session, 'Refresh');
    const shown = await waitForView(window.session, 'the refresh to land', (v) => v.refreshEnabled && v.notice === null);
    expect(shown).toMatchObject(expectedDashboard(await backendData(scenario.api, token)));
    return shown;
  };

  const requestsSince = (mark: number) => scenario.backend.requests.slice(mark);

  beforeAll(async () => {
    scenario = await openScenario('actions', { jobStepMs: 300 });
    window = await scenario.open();
    await waitForView(window.session, 'the sign-in screen', (v) => v.screen === 'sign-in');
    await clickButton(window.session, 'Sign in');
    await waitForIdleDashboard(window.session);
    token = scenario.backend.lastToken() ?? '';
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  // Every action below runs in this window: content, bridge, backend calls
  // and the opener all work with the page's process confined.
  it("the page's process runs in a mount namespace of its own", async () => {
    const pages = await helperProcesses(window.pid, 'WebKitWebProces');
    expect(pages.length).toBeGreaterThan(0);
    const own = await readlink(`/proc/${window.pid}/ns/mnt`);
    for (const page of pages) expect(await readlink(`/proc/${page}/ns/mnt`)).not.toBe(own);
    // The confined process was handed the page's own channel to the host,
    // which the actions below use (a text without the key is never run).
    expect(await window.session.execute<boolean>("return window.__varnholtPageChannel('{}', () => {})")).toBe(true);
  });

  it('"Manual sync" queues every platform, and "Refresh" shows the jobs the runner has moved', async () => {
    const counts = await jobCounts();
    const before = await waitForIdleDashboard(window.session);
    const mark = scenario.backend.requests.length;
    await clickButton(window.session, 'Manual sync');
    await waitForView(window.session, 'the sync notice', (v) => v.notice === 'Full sync queued.' && v.refreshEnabled);
    await screenshot(window.session, '10-manual-sync-queued');
    const sent = requestsSince(mark).map((r) => `${r.method} ${r.path}`);
    // Queued, then the follow-up refresh.
    expect(sent[0]).toBe('POST /api/sync/manual');
    expect(sent.slice(1).sort()).toEqual(['GET /api/connections', 'GET /api/sync/errors', 'GET /api/sync/status']);
    expect(await jobCounts()).toEqual(Object.fromEntries(providerKeys.map((p) => [p, (counts[p] ?? 0) + 1])));

    await runnerIdle();
    const after = await refreshShowsBackend();
    expect(after.jobs).not.toEqual(before.jobs);
    await screenshot(window.session, '11-manual-sync-refreshed');
  });

  it('a row\'s "Sync" queues that platform alone', async () => {
    const counts = await jobCounts();
    await clickRowButton(window.session, 'Casebook PBC', 'Sync');
    await waitForView(window.session, 'the sync notice', (v) => v.notice === 'casebook sync queued.' && v.refreshEnabled);
    expect(await jobCounts()).toEqual({ ...counts, casebook: (counts['casebook'] ?? 0) + 1 });
    await runnerIdle();
    await refreshShowsBackend();
  });

  it('"Test" reports a healthy platform as OK and a failing one with the backend\'s reason', async () => {
    // A slow test shows its "Testing" notice while the header buttons stay usable.
    await scenario.backend.addFault({ path: '/api/connections/casebook/test', method: 'POST', delayMs: 2000, times: 1 });
    await clickRowButton(window.session, 'Casebook PBC', 'Test');
    await waitForView(
      window.session,
      'the testing notice',
      (v) => v.notice === 'Testing Casebook PBC\u2026' && v.refreshEnabled && v.manualSyncEnabled,
    );
    await waitForView(window.session, 'the test result', (v) => v.notice === 'Casebook PBC connection OK.' && v.refreshEnabled);
    await screenshot(window.session, '12-test-ok');

    const { error } = await scenario.api.post<{ ok: boolean; error?: string }>('/api/connections/google/test', token);
    expect(error).toEqual(expect.any(String));
    await clickRowButton(window.session, 'Google Workspace', 'Test');
    await waitForView(
      window.session,
      'the failed test',
      (v) => v.notice === `Google Workspace test failed: ${error}` && v.refreshEnabled,
    );
    await screenshot(window.session, '13-test-failed');
  });

  it('"Connect" hands the consent page to the default browser; after approval "Refresh" shows it connected', async () => {
    const monday = providerLabels.monday;
    expect((await waitForIdleDashboard(window.session)).connections.find((c) => c.label === monday)).toMatchObject({
      status: 'not configured',
      buttons: ['Connect', 'Test', 'Sync'],
    });
    await clickRowButton(window.session, monday, 'Connect');
    await waitForView(
      window.session,
      'the OAuth notice',
      (v) => v.notice === 'monday OAuth opened. Tokens will be exchanged and stored by the backend.',
    );
    const opened = await waitFor('the default browser to be called', async () => {
      const urls = await scenario.home.openedUrls();
      return urls.length > 0 ? urls : undefined;
    });
    expect(opened).toHaveLength(1);

    // The operator approves on the consent page the browser shows.
    const consentUrl = new URL(opened[0]!);
    const page = await (await fetch(consentUrl)).text();
    const action = /<form[^>]*action="([^"]+)"/.exec(page)?.[1];
    const state = /name="state" value="([^"]+)"/.exec(page)?.[1];
    expect(action).toBeDefined();
    expect(state).toBeDefined();
    const approval = await fetch(new URL(action!, consentUrl), {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ state: state!, decision: 'approve' }),
    });
    expect(approval.status).toBe(200);

    const shown = await refreshShowsBackend();
    expect(shown.connections.find((c) => c.label === monday)?.status).toBe('connected');
    await screenshot(window.session, '14-connected');
  });
});
