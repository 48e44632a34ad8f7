// The accessibility audit of every screen inside the real program: no
// violation of impact "serious" or "critical", except where the theme's own
// colours miss a contrast rule (listed below, colour by colour).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { audit, seriousFindings, type ThemeContrastException } from '../../support/audit';
import type { ConsoleWindow } from '../../support/program';
import { openScenario, type Scenario } from '../../support/scenario';
import { clickButton, typeInto, view, waitForIdleDashboard, waitForView, onScreen } from '../../support/screens';

/**
 * The theme's colour pairs below the contrast that axe asks of their text
 * (4.5:1 at these sizes). The look is fixed, so they stand, and only they.
 */
const themeContrast: readonly ThemeContrastException[] = [
  // The operator's e-mail, muted on the dark sidebar: 2.08.
  { rule: 'color-contrast', selector: '.desktop-sidebar .subtle', fgColor: '#5a6472', bgColor: '#0e3070' },
  // "Desktop console", accent on the page: 4.47.
  { rule: 'color-contrast', selector: '.desktop-header .eyebrow', fgColor: '#0a6fe8', bgColor: '#f7f9fc' },
  // The amber badges: 2.92.
  {
    rule: 'color-contrast',
    selector: '.status-badge:is(.expired, .error, .revoked, .pending)',
    fgColor: '#d97706',
    bgColor: '#fff4df',
  },
  // The sign-in screen's notice in the error look: 4.36.
  { rule: 'color-contrast', selector: '.login-panel .notice.error', fgColor: '#dc2626', bgColor: '#fff0f0' },
];

describe('the accessibility audit', () => {
  let scenario: Scenario;
  let window: ConsoleWindow;

  const expectNoSeriousFindings = async () => {
    const findings = await audit(window.session);
    expect(await seriousFindings(window.session, findings, themeContrast)).toEqual([]);
  };

  beforeAll(async () => {
    scenario = await openScenario('audit');
    window = await scenario.open();
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  it('passes the sign-in screen, and its failure notice', async () => {
    await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    await expectNoSeriousFindings();
    await typeInto(window.session, 1, 'not the password');
    await clickButton(window.session, 'Sign in');
    await waitForView(window.session, 'the failed sign-in', (v) => v.notice !== null && v.signInEnabled);
    await expectNoSeriousFindings();
  });

  it('passes the dashboard with its data, and with an empty error list', async () => {
    await typeInto(window.session, 1, 'rotate-it');
    await clickButton(window.session, 'Sign in');
    const shown = await waitForIdleDashboard(window.session);
    expect(shown.errors.length).toBeGreaterThan(0);
    expect(shown.jobs.length).toBeGreaterThan(0);
    await expectNoSeriousFindings();

    await scenario.backend.addFault({ path: '/api/sync/errors', method: 'GET', status: 200, body: { errors: [] }, times: 1 });
    await clickButton(window.session, 'Refresh');
    await waitForView(window.session, 'the all-clear row', (v) => v.errorsEmptyText !== null && v.refreshEnabled);
    await expectNoSeriousFindings();
  });

  it('passes the dashboard showing a failure notice', async () => {
    await scenario.backend.addFault({
      path: '/api/sync/status',
      method: 'GET',
      status: 502,
      body: { error: 'Upstream unavailable' },
      times: 1,
    });
    await clickButton(window.session, 'Refresh');
    await waitForView(window.session, 'the failure notice', (v) => v.notice === 'Upstream unavailable' && v.refreshEnabled);
    await expectNoSeriousFindings();
  });

  it('passes the restoring screen', async () => {
    await window.close();
    // A slow identity check holds the restore on its screen for the audit.
    await scenario.backend.addFault({ path: '/api/me', method: 'GET', delayMs: 8000, times: 1 });
    window = await scenario.open();
    expect((await view(window.session)).screen).toBe('restoring');
    await expectNoSeriousFindings();
    expect((await view(window.session)).screen).toBe('restoring');
    await waitForIdleDashboard(window.session);
  });
});
