// The dashboard as a screen reader reads it: the accessibility tree that
// the desktop's accessibility bus (AT-SPI) holds for the running program.
import { execFile } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../../support/processes';
import type { ConsoleWindow } from '../../support/program';
import { openScenario, type Scenario } from '../../support/scenario';
import { artifactsDir, clickButton, waitForIdleDashboard, waitForView, onScreen } from '../../support/screens';

interface AccessibleNode {
  role: string;
  name: string;
  depth: number;
  states: string[];
  /** A live region's text. */
  text?: string;
}

const treeScript = resolve(import.meta.dirname, '../../support/atspi-tree.py');

describe('the accessibility tree on the desktop', () => {
  let scenario: Scenario;
  let window: ConsoleWindow;

  const readTree = async (): Promise<{ applications: number; nodes: AccessibleNode[] }> => {
    // Debian's own interpreter: the AT-SPI client is a Debian package, absent from any other Python.
    const { stdout } = await promisify(execFile)('/usr/bin/python3', [treeScript, String(window.pid)], {
      env: scenario.home.env,
      timeout: 20_000,
      maxBuffer: 16 * 1024 * 1024,
    });
    return JSON.parse(stdout) as { applications: number; nodes: AccessibleNode[] };
  };
  const named = (nodes: AccessibleNode[], role: string) =>
    nodes.filter((node) => node.role === role).map((node) => node.name);

  beforeAll(async () => {
    scenario = await openScenario('accessibility-tree', { accessibility: true });
    window = await scenario.open();
    await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    await clickButton(window.session, 'Sign in');
    await waitForIdleDashboard(window.session);
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  it("shows the window as \"Varnholt\" with the dashboard's buttons and named lists, and no icon as an image", async () => {
    // The tree fills in as the engine answers the bus: poll, bounded, and
    // report the last tree read when it never becomes whole.
    let last: AccessibleNode[] = [];
    const nodes = await waitFor(
      'the dashboard in the accessibility tree',
      async () => {
        const tree = await readTree();
        last = tree.nodes;
        return named(last, 'push button').includes('Manual sync') &&
          named(last, 'list').length >= 3 &&
          tree.applications === 1
          ? last
          : undefined;
      },
      60_000,
      1000,
    ).catch((failure: unknown) => {
      throw new Error(`${String(failure)}\nlast tree read: ${JSON.stringify(last.slice(0, 200))}`);
    });

    // Kept beside the screenshots: the tree a screen reader walks.
    await mkdir(artifactsDir, { recursive: true });
    await writeFile(join(artifactsDir, '50-accessibility-tree.json'), JSON.stringify(nodes, null, 1));

    expect(named(nodes, 'frame')).toEqual(['Varnholt']);
    const buttons = named(nodes, 'push button');
    for (const name of ['Sync Status', 'Platforms', 'Errors', 'Sign out', 'Refresh', 'Manual sync']) {
      expect(buttons.filter((button) => button === name)).toEqual([name]);
    }
    const rows = (await waitForIdleDashboard(window.session)).connections;
    for (const name of ['Connect', 'Test', 'Sync']) {
      expect(buttons.filter((button) => button === name)).toHaveLength(
        rows.filter((row) => row.buttons.includes(name)).length,
      );
    }
    expect(named(nodes, 'list')).toEqual(['Connected platforms', 'Recent jobs', 'Errors']);
    // The line icons are decoration; the product mark is the one image, by its name.
    expect(named(nodes, 'image')).toEqual(['Varnholt']);
    // Each platform's row reads with its status badge's words (the engine passes on the theme's capitals).
    expect(named(nodes, 'list item').slice(0, rows.length).map((name) => name.toLowerCase())).toEqual(
      rows.map((row) => `${row.label} ${row.account} ${row.status}`.toLowerCase()),
    );
  });

  it('exposes the busy region while a refresh runs, and the notice as a status, or an alert for a failure', async () => {
    /** Reads the tree until `found` picks something from it, bounded. */
    const readUntil = <T>(what: string, found: (nodes: AccessibleNode[]) => T | undefined) =>
      waitFor(what, async () => found((await readTree()).nodes), 30_000, 250);

    await scenario.backend.addFault({ path: '/api/sync/errors', method: 'GET', delayMs: 6000, times: 1 });
    await clickButton(window.session, 'Refresh');
    const busy = await readUntil('a busy region', (nodes) => nodes.find((node) => node.states.includes('busy')));
    expect(busy.role).toBe('section');
    await waitForIdleDashboard(window.session);
    expect((await readTree()).nodes.filter((node) => node.states.includes('busy'))).toEqual([]);

    // A status is a "status bar" on the bus, an alert a "notification"; each is read out by its text.
    const liveRegions = (nodes: AccessibleNode[]) =>
      nodes.filter((node) => node.role === 'status bar' || node.role === 'notification').map((node) => [node.role, node.text]);
    await clickButton(window.session, 'Manual sync');
    await waitForView(window.session, 'the sync notice', (v) => v.notice === 'Full sync queued.' && v.refreshEnabled);
    const status = await readUntil('the notice as a status', (nodes) => (liveRegions(nodes).length > 0 ? nodes : undefined));
    expect(liveRegions(status)).toEqual([['status bar', 'Full sync queued.']]);

    await scenario.backend.addFault({
      path: '/api/sync/status',
      method: 'GET',
      status: 502,
      body: { error: 'Upstream unavailable' },
      times: 1,
    });
    await clickButton(window.session, 'Refresh');
    await waitForView(window.session, 'the failure notice', (v) => v.notice === 'Upstream unavailable' && v.refreshEnabled);
    const alert = await readUntil('the failure notice as an alert', (nodes) =>
      liveRegions(nodes).some(([, text]) => text === 'Upstream unavailable') ? nodes : undefined,
    );
    expect(liveRegions(alert)).toEqual([['notification', 'Upstream unavailable']]);
  });
});
