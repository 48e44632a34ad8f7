// Two programs of one operator at once, on the one database file.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cacheContents } from '../../support/cache';
import { openScenario, type Scenario } from '../../support/scenario';
import { sqlite } from '../../support/sqlite';
import { clickButton, onScreen, screenshot, waitForIdleDashboard, waitForView } from '../../support/screens';
import type { Session } from '../../support/webdriver';

describe('two instances at once', () => {
  let scenario: Scenario;

  beforeAll(async () => {
    scenario = await openScenario('instances');
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  it('both sign in, refresh and sync at the same moments without a failure, and the session survives', async () => {
    const windows = [await scenario.open(), await scenario.open(await scenario.anotherDriver())];
    const sessions: Session[] = windows.map((w) => w.session);
    const both = <T>(each: (session: Session) => Promise<T>) => Promise.all(sessions.map(each));

    await both((s) => waitForView(s, 'the sign-in screen', onScreen('sign-in')));
    await both((s) => clickButton(s, 'Sign in'));
    await both((s) => waitForIdleDashboard(s));

    // Every refresh writes the three cache tables: the two programs' writes meet.
    for (let round = 0; round < 5; round++) {
      await both((s) => clickButton(s, 'Refresh'));
      const shown = await both((s) => waitForView(s, 'the refresh to land', (v) => v.refreshEnabled));
      expect(shown.map((v) => v.notice)).toEqual([null, null]);
    }
    await both((s) => clickButton(s, 'Manual sync'));
    const synced = await both((s) => waitForView(s, 'the sync to land', (v) => v.refreshEnabled && v.notice !== null));
    expect(synced.map((v) => v.notice)).toEqual(['Full sync queued.', 'Full sync queued.']);
    await screenshot(sessions[0]!, '30-two-instances-first');
    await screenshot(sessions[1]!, '31-two-instances-second');

    expect(await sqlite(scenario.home.databasePath, 'pragma integrity_check')).toEqual([{ integrity_check: 'ok' }]);
    const cache = await cacheContents(scenario.home.databasePath);
    expect(cache.session).toHaveLength(1);
    expect(cache.status).toHaveLength(1);
    expect(cache.connections).toHaveLength(3);

    for (const window of windows) await window.close();
    // Whichever save came last, the next start resumes from it.
    const next = await scenario.open();
    const resumed = await waitForView(next.session, 'the restore to end', (v) => v.screen !== 'restoring');
    expect(resumed.screen).toBe('dashboard');
    expect(resumed.notice).toBeNull();
  });
});
