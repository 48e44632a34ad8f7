// A record larger than a megabyte as JSON: the page writes each record it
// receives back to the host in one message, so the host takes messages as
// large as the values it keeps.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ConsoleWindow } from '../../support/program';
import { openScenario, type Scenario } from '../../support/scenario';
import { sqlite } from '../../support/sqlite';
import { clickButton, onScreen, waitForIdleDashboard, waitForView } from '../../support/screens';

const longText = 3_000_000;

describe('large records', () => {
  let scenario: Scenario;
  let window: ConsoleWindow;

  beforeAll(async () => {
    scenario = await openScenario('large-records');
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  it('a sync error whose record is 3 MB as JSON refreshes cleanly and is cached whole', async () => {
    window = await scenario.open();
    await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    await clickButton(window.session, 'Sign in');
    await waitForIdleDashboard(window.session);

    // The fault controls take small bodies only, so the backend's own record grows.
    const [open] = await sqlite(
      scenario.backend.databasePath,
      'select id from errors where resolved_at is null order by id limit 1',
    );
    expect(open, 'the demo has an open error').toBeDefined();
    const id = Number(open!.id);
    await sqlite(
      scenario.backend.databasePath,
      `update errors set message = 'Export failed: ' || printf('%.*c', ${longText}, 'x') where id = ${id}`,
    );
    await clickButton(window.session, 'Refresh');
    // Not busy, and showing the grown record: the refresh has ended.
    const refreshed = await waitForView(
      window.session,
      'the refresh with the large record',
      (v) => v.refreshEnabled && v.errors.some((e) => e.message.length > longText),
      60_000,
    );
    expect(refreshed.notice).toBeNull();

    // Read as facts: the whole row would not fit the tool's output buffer.
    const [cached] = await sqlite(
      scenario.home.databasePath,
      `select json_valid(payload) as valid, length(json_extract(payload, '$.message')) as length,
         json_extract(payload, '$.id') as id from sync_error_cache where id = 'err_${id}'`,
    );
    // An upsert of a known record rewrites its payload (the record as received).
    expect(cached).toEqual({ valid: 1, length: 'Export failed: '.length + longText, id: `err_${id}` });
  });
});
