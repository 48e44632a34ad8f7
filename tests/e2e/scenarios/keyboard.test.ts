// The console run with the keyboard alone: Tab, Shift+Tab, Enter and Space
// reach and run every action, and each control shows where the focus is.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { focused, markIsVisible, tab, tabTo, type FocusedControl } from '../../support/keyboard';
import type { ConsoleWindow } from '../../support/program';
import { openScenario, type Scenario } from '../../support/scenario';
import { screenshot, waitForIdleDashboard, waitForView, onScreen } from '../../support/screens';
import { Key } from '../../support/webdriver';

/** The controls whose focus mark cannot be seen, with what was measured. */
const unseen = (controls: FocusedControl[]) => controls.filter((control) => !markIsVisible(control));

describe('the keyboard alone', () => {
  let scenario: Scenario;
  let window: ConsoleWindow;
  const pointerEvents = () =>
    window.session.execute<number>('return window.pointerEventsSeen;');
  const requestsSince = (mark: number) => scenario.backend.requests.slice(mark).map((r) => `${r.method} ${r.path}`);
  const press = (key: string) => window.session.pressKeys([key]);

  beforeAll(async () => {
    scenario = await openScenario('keyboard');
    window = await scenario.open();
    await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    // Any pointer event in the page would mean the scenario is not keyboard-only.
    await window.session.execute(
      `window.pointerEventsSeen = 0;
       for (const type of ['pointerdown', 'pointerup', 'mousedown', 'mouseup'])
         window.addEventListener(type, () => window.pointerEventsSeen++, true);`,
    );
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  it('signs in: Tab reaches the two fields and the button in order, Enter on the button signs in', async () => {
    const passed = await tabTo(window.session, 'Sign in');
    expect(passed.map((control) => control.name)).toEqual(['Email', 'Password', 'Sign in']);
    expect(unseen(passed)).toEqual([]);
    // Enter in a field does nothing; only the button signs in.
    await tab(window.session, true);
    await press(Key.enter);
    await tab(window.session);
    expect(scenario.backend.requests).toEqual([]);
    await screenshot(window.session, '40-keyboard-sign-in-focused');
    await press(Key.enter);
    await waitForIdleDashboard(window.session);
    expect(scenario.backend.requests[0]?.path).toBe('/api/auth/login');
  });

  it('reaches every dashboard control in reading order with Tab, and back with Shift+Tab, each with a visible mark', async () => {
    const rows = (await waitForIdleDashboard(window.session)).connections;
    const expected = [
      'Sync Status', 'Platforms', 'Errors', 'Sign out', 'Refresh', 'Manual sync',
      ...rows.flatMap((row) => row.buttons.map((button) => `${row.label}: ${button}`)),
    ];
    const forwards = await tabTo(window.session, expected.at(-1)!);
    // The first Tab after sign-in starts at the top of the page.
    expect(forwards.map((control) => control.name).slice(-expected.length)).toEqual(expected);
    const backwards = [];
    for (let i = 1; i < expected.length; i++) backwards.push(await tab(window.session, true));
    expect(backwards.map((control) => control.name)).toEqual(expected.slice(0, -1).reverse());
    expect(unseen([...forwards.slice(-expected.length), ...backwards])).toEqual([]);
    await screenshot(window.session, '41-keyboard-dashboard-focused');
  });

  it('refreshes with Enter, and the focus stays on "Refresh" for the next key', async () => {
    await tabTo(window.session, 'Refresh');
    const mark = scenario.backend.requests.length;
    await press(Key.enter);
    await waitForView(window.session, 'the refresh to land', (v) => v.refreshEnabled && requestsSince(mark).length >= 3);
    expect(requestsSince(mark).sort()).toEqual(['GET /api/connections', 'GET /api/sync/errors', 'GET /api/sync/status']);
    // The button was disabled while busy; the focus is back on it, mark and all.
    const back = await focused(window.session);
    expect(back?.name).toBe('Refresh');
    expect(unseen([back!])).toEqual([]);
    expect((await tab(window.session)).name).toBe('Manual sync');
  });

  it('tests a connection with Space', async () => {
    await tabTo(window.session, 'Casebook PBC: Test');
    await press(Key.space);
    await waitForView(window.session, 'the test result', (v) => v.notice === 'Casebook PBC connection OK.' && v.refreshEnabled);
  });

  it('queues a full sync with Space on "Manual sync"', async () => {
    await tabTo(window.session, 'Manual sync', true);
    const mark = scenario.backend.requests.length;
    await press(Key.space);
    await waitForView(window.session, 'the sync notice', (v) => v.notice === 'Full sync queued.' && v.refreshEnabled);
    expect(requestsSince(mark)[0]).toBe('POST /api/sync/manual');
  });

  it('signs out with Enter on "Sign out", and no pointer event ever reached the page', async () => {
    await tabTo(window.session, 'Sign out', true);
    await press(Key.enter);
    await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    expect(await pointerEvents()).toBe(0);
  });
});
