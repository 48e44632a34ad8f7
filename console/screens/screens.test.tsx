// @vitest-environment happy-dom
import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import {
  type Connection,
  type ConsoleActions,
  type ConsoleState,
  initialState,
  type SyncStatus,
} from '../controller/index';
import { ConsoleScreen } from './ConsoleScreen';

// The screens are drawn from hand-made states; their buttons call a fake
// that only records which action was called with which arguments.

const user = { email: 'ops@example.com' };
const org = { name: 'Acme Ltd', slug: 'acme' };

function draw(patch: Partial<ConsoleState>) {
  const calls: [string, ...unknown[]][] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      return Promise.resolve();
    };
  const actions = Object.fromEntries(
    [
      'restoreSession', 'signIn', 'signOut', 'refresh', 'syncNow', 'testProvider', 'connectProvider', 'setEmailText',
      'setPasswordText',
    ].map((name) => [name, record(name)]),
  ) as unknown as ConsoleActions;
  const state: ConsoleState = { ...initialState('admin@example.com', 'rotate-it'), restoring: false, ...patch };
  const root = document.createElement('div');
  document.body.append(root);
  render(
    <ConsoleScreen
      state={state}
      actions={actions}
      apiBaseUrl="https://api.example.test"
      webhookUrl={(provider, slug) => `https://api.example.test/api/webhooks/${provider}/${slug}`}
    />,
    root,
  );
  const all = (selector: string) => [...root.querySelectorAll(selector)];
  const one = (selector: string) => {
    const found = root.querySelector(selector);
    if (!found) throw new Error(`nothing matches ${selector}`);
    return found;
  };
  const button = (text: string) => {
    const found = all('button').find((candidate) => candidate.textContent === text);
    if (!found) throw new Error(`no button ${text}`);
    return found as HTMLButtonElement;
  };
  return { root, calls, all, one, button };
}

const dashboard = (patch: Partial<ConsoleState> = {}) => draw({ currentUser: user, sessionToken: 'tok', ...patch });
const icon = (element: Element | null) => element?.querySelector('svg')?.getAttribute('class') ?? '';
const childTags = (element: Element) => [...element.children].map((child) => child.tagName.toLowerCase());

afterEach(() => {
  document.body.innerHTML = '';
});

describe('screen choice', () => {
  it('shows the restoring screen with its spinning loader while restoring', () => {
    const { one } = draw({ restoring: true, currentUser: user });
    expect(childTags(one('main.login-shell > section.login-panel'))).toEqual(['div', 'h1', 'p']);
    expect(icon(one('.app-mark'))).toBe('lucide lucide-loader-circle lucide-loader-2 spin');
    expect(one('.app-mark svg').getAttribute('width')).toBe('28');
    expect(one('.login-panel p').textContent).toBe('Restoring your session\u2026');
  });

  it('rests on the user, not the token', () => {
    expect(draw({ sessionToken: 'tok' }).all('main.login-shell')).toHaveLength(1);
    expect(draw({ currentUser: user, sessionToken: null }).all('main.desktop-shell')).toHaveLength(1);
  });
});

describe('SignInScreen', () => {
  it('lays out the mark, texts, the two fields, the button and the base URL, with no form and no autofill hints', () => {
    const { one, all, root } = draw({ emailText: 'me@example.com', passwordText: 'secret' });
    const panel = one('main.login-shell > section.login-panel');
    expect(childTags(panel)).toEqual(['div', 'h1', 'p', 'label', 'label', 'button', 'span']);
    expect(one('.app-mark img').outerHTML).toBe('<img src="/VH_Mark.png" alt="Varnholt">');
    const [email, password] = all('input') as HTMLInputElement[];
    expect([email!.type, email!.value, password!.type, password!.value]).toEqual([
      'text', 'me@example.com', 'password', 'secret',
    ]);
    expect(all('label').map((label) => label.textContent)).toEqual(['Email', 'Password']);
    for (const input of [email!, password!]) {
      expect(input.getAttributeNames().sort()).toEqual(['type']);
    }
    expect(root.querySelector('form')).toBeNull();
    expect(one('span.api-url').textContent).toBe('https://api.example.test');
  });

  it('passes each edit whole, signs in only from the button, and shows the loader while busy', () => {
    const { all, button, calls } = draw({});
    const [email, password] = all('input') as HTMLInputElement[];
    email!.value = 'new@example.com';
    email!.dispatchEvent(new Event('input', { bubbles: true }));
    password!.value = '';
    password!.dispatchEvent(new Event('input', { bubbles: true }));
    email!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    button('Sign in').click();
    expect(calls).toEqual([['setEmailText', 'new@example.com'], ['setPasswordText', ''], ['signIn']]);
    expect(icon(button('Sign in'))).toContain('lucide-shield-check');

    const busy = draw({ busy: true }).button('Sign in');
    expect(busy.disabled).toBe(true);
    expect(icon(busy)).toContain('lucide-loader-circle lucide-loader-2 spin');
  });

  it.each([
    [null, false],
    ['', false],
    ['Invalid e-mail or password.', true],
  ])('with the notice %j shows a notice: %s, in the error look', (notice, shown) => {
    const { all } = draw({ notice });
    expect(all('p.notice').map((p) => [p.className, p.textContent])).toEqual(
      shown ? [['notice error', notice]] : [],
    );
  });
});

describe('Dashboard', () => {
  it('has the sidebar with three dead navigation buttons and a sign-out at the foot', () => {
    const { one, all, calls, button } = dashboard();
    const sidebar = one('main.desktop-shell > aside.desktop-sidebar');
    expect(one('.brand-row img.brand-logo').getAttribute('src')).toBe('/VH_Mark.png');
    expect(one('.brand-row img').getAttribute('alt')).toBe('Varnholt');
    expect(one('.brand-row strong').textContent).toBe('Varnholt');
    expect(one('.brand-row + span.subtle').textContent).toBe('ops@example.com');
    const nav = all('aside button');
    expect(nav.map((b) => [b.className, b.textContent, icon(b).split(' ')[1]])).toEqual([
      ['nav-button active', 'Sync Status', 'lucide-database'],
      ['nav-button', 'Platforms', 'lucide-plug'],
      ['nav-button', 'Errors', 'lucide-triangle-exclamation-point'],
      ['nav-button logout', 'Sign out', 'lucide-log-out'],
    ]);
    expect(childTags(sidebar)).toEqual(['div', 'button', 'button', 'button', 'button']);
    for (const text of ['Sync Status', 'Platforms', 'Errors']) button(text).click();
    expect(calls).toEqual([]);
    button('Sign out').click();
    expect(calls).toEqual([['signOut']]);
  });

  it('has the header buttons call refresh and a full sync with no arguments, both disabled while busy', () => {
    const { one, button, calls } = dashboard();
    expect(one('header.desktop-header p.eyebrow').textContent).toBe('Desktop console');
    expect(one('header.desktop-header h1').textContent).toBe('Sync operations');
    expect(button('Manual sync').className).toBe('primary-button');
    expect(button('Refresh').getAttribute('class')).toBeNull();
    button('Refresh').click();
    button('Manual sync').click();
    expect(calls).toEqual([['refresh'], ['syncNow']]);

    const busy = dashboard({ busy: true });
    expect([busy.button('Refresh').disabled, busy.button('Manual sync').disabled]).toEqual([true, true]);
    expect(icon(busy.button('Refresh'))).toContain('lucide-loader-circle lucide-loader-2 spin');
    expect(icon(busy.button('Manual sync'))).toBe('lucide lucide-refresh-cw');
  });

  it('stacks its sections in order, the webhook section last', () => {
    const { one } = dashboard({ notice: 'Full sync queued.', currentOrg: org });
    const content = one('section.desktop-content');
    expect([...content.children].map((child) => `${child.tagName.toLowerCase()}.${child.className}`)).toEqual([
      'header.desktop-header',
      'p.notice',
      'section.metric-grid',
      'section.panel-grid',
      'section.panel',
      'section.panel',
    ]);
  });

  it.each([
    ['no status', null, ['0', '0', '0', '0']],
    ['a status without summary', { recentJobs: [] }, ['0', '0', '0', '0']],
    [
      'counts that are absent, null or not finite numbers',
      { summary: { queued: null, running: '7', failed: Number.NaN } },
      ['0', '0', '0', '0'],
    ],
    ['counts', { summary: { queued: 4, running: 1, failed: 2, succeededToday: 30 } }, ['4', '1', '2', '30']],
  ])('shows the metrics for %s', (_, syncStatus, values) => {
    const { all } = dashboard({ syncStatus: syncStatus as SyncStatus | null });
    expect(all('section.metric-grid > article').map((card) => [card.className, card.textContent])).toEqual([
      ['metric', `Queued${values[0]}`],
      ['metric', `Running${values[1]}`],
      ['metric danger', `Failed${values[2]}`],
      ['metric good', `Succeeded today${values[3]}`],
    ]);
  });

  it('draws one connection row per connection, Connect only for the OAuth kind', () => {
    const connectionList = [
      { provider: 'monday', externalAccountLabel: 'Acme board', status: 'connected', authKind: 'oauth_authorization_code' },
      { provider: 'casebook', externalAccountLabel: '', status: 'not_configured', authKind: 'api_key' },
      { provider: 'google', externalAccountLabel: null, status: 'needs_re_auth', authKind: 'oauth_authorization_code' },
      { provider: 'zendesk', status: 'pending', authKind: 'oauth' },
    ] as Connection[];
    const { all, calls } = dashboard({ connectionList, busy: true });
    const rows = all('.panel-grid > .panel:first-child > .connection-list > .connection-row');
    expect(rows.map((row) => [...row.children].map((child) => child.textContent))).toEqual([
      ['monday.comAcme board', 'connected', 'Connect', 'Test', 'Sync'],
      ['Casebook PBC', 'not configured', 'Test', 'Sync'],
      ['Google WorkspaceNo account linked', 'needs re_auth', 'Connect', 'Test', 'Sync'],
      ['zendeskNo account linked', 'pending', 'Test', 'Sync'],
    ]);
    // An empty label is a label: the account line is there, only empty.
    expect(rows[1]!.querySelector(':scope > div > span')!.outerHTML).toBe('<span></span>');
    expect(rows.map((row) => row.querySelector('span.status-badge')!.className)).toEqual([
      'status-badge connected',
      'status-badge not_configured',
      'status-badge needs_re_auth',
      'status-badge pending',
    ]);
    const rowButtons = rows.flatMap((row) => [...row.querySelectorAll('button')]);
    expect(rowButtons.every((b) => !b.disabled && b.getAttribute('class') === null)).toBe(true);
    for (const b of [...rows[0]!.querySelectorAll('button'), ...rows[3]!.querySelectorAll('button')]) b.click();
    expect(calls).toEqual([
      ['connectProvider', 'monday'],
      ['testProvider', 'monday'],
      ['syncNow', 'monday'],
      ['testProvider', 'zendesk'],
      ['syncNow', 'zendesk'],
    ]);
  });

  it('lists recent jobs and errors with their raw provider keys', () => {
    const syncStatus = {
      summary: {},
      recentJobs: [{ id: 1, provider: 'google', message: 'Imported 4 rows', status: 'succeeded' }],
    };
    const errorList = [
      { id: 'e1', provider: 'casebook', severity: 'warning', message: 'Rate limited', createdAt: '2024-05-01T10:00:00Z' },
    ];
    const { all } = dashboard({ syncStatus, errorList });
    expect(all('.job-list > .job-row').map((row) => row.innerHTML)).toEqual([
      '<span>google</span><strong>Imported 4 rows</strong><em>succeeded</em>',
    ]);
    const errorRows = all('section.panel > .error-list > .error-row');
    expect(errorRows.map((row) => [childTags(row), row.textContent])).toEqual([
      [['svg', 'span', 'strong', 'em'], 'casebookRate limitedwarning'],
    ]);
    expect(icon(errorRows[0]!)).toContain('lucide-triangle-alert');
    expect(all('.empty-row')).toEqual([]);
  });

  it('shows the all-clear row only in the empty errors panel, and bare headings elsewhere', () => {
    const { all, one } = dashboard();
    expect(all('.connection-list > *')).toEqual([]);
    expect(all('.job-list > *')).toEqual([]);
    const empty = all('.error-list > *');
    expect(empty.map((row) => [row.className, row.textContent])).toEqual([['empty-row', 'No open sync errors.']]);
    expect(icon(empty[0]!)).toContain('lucide-circle-check');
    expect(all('.panel > h2').map((h2) => h2.textContent)).toEqual(['Connected platforms', 'Recent jobs', 'Errors']);
    expect(one('.error-list').previousElementSibling!.textContent).toBe('Errors');
  });

  it('lists all three webhook URLs in the fixed order while there is an organisation', () => {
    const connectionList = [{ provider: 'google', status: 'connected', authKind: 'api_key' }] as Connection[];
    const { all, one } = dashboard({ currentOrg: org, connectionList });
    const section = all('section.panel').at(-1)!;
    expect(section.querySelector('h2')!.textContent).toBe('Webhook ingress URLs');
    expect(one('p.panel-hint').textContent).toBe(
      "Point each provider's webhooks at these org-scoped URLs (Acme Ltd).",
    );
    expect(all('.webhook-list > .webhook-row').map((row) => row.innerHTML)).toEqual([
      '<strong>monday.com</strong><code>https://api.example.test/api/webhooks/monday/acme</code>',
      '<strong>Casebook PBC</strong><code>https://api.example.test/api/webhooks/casebook/acme</code>',
      '<strong>Google Workspace</strong><code>https://api.example.test/api/webhooks/google/acme</code>',
    ]);

    expect(dashboard({ currentOrg: null, connectionList }).all('.webhook-list, .panel-hint')).toEqual([]);
  });

  it.each([
    [null, []],
    ['', []],
    ['google sync queued.', [['notice', 'google sync queued.']]],
  ])('with the notice %j shows %j in the plain look', (notice, shown) => {
    const { all } = dashboard({ notice });
    expect(all('p.notice').map((p) => [p.className, p.textContent])).toEqual(shown);
  });

  it('draws records that break their shapes instead of failing', () => {
    const { all } = dashboard({
      currentUser: { email: 42 } as unknown as typeof user,
      currentOrg: { name: 'Acme' } as unknown as typeof org,
      syncStatus: { summary: null, recentJobs: [{ id: 2, provider: 7, message: { text: 'odd' } }] } as unknown as SyncStatus,
      connectionList: [{ provider: 'monday' } as Connection],
      errorList: [{ id: 'e', message: 'No provider' }] as never,
    });
    expect(all('.subtle')[0]!.textContent).toBe('42');
    expect(all('.job-row')[0]!.textContent).toBe('7{"text":"odd"}');
    expect(all('.connection-row .status-badge').map((b) => [b.className, b.textContent])).toEqual([
      ['status-badge', 'unknown'],
    ]);
    expect(all('.error-row')[0]!.textContent).toBe('No provider');
    expect(all('.webhook-row code')[0]!.textContent).toBe('https://api.example.test/api/webhooks/monday/');
  });
});

describe('what assistive technology is told', () => {
  const withData: Partial<ConsoleState> = {
    connectionList: [{ provider: 'google', status: 'connected', authKind: 'oauth_authorization_code' }] as Connection[],
    syncStatus: { summary: {}, recentJobs: [{ id: 1, provider: 'google', message: 'Imported', status: 'succeeded' }] },
    errorList: [{ id: 'e1', provider: 'casebook', severity: 'warning', message: 'Rate limited', createdAt: 'x' }],
  };

  it.each([
    ['dashboard', { currentUser: user, notice: 'Full sync queued.' }, 'status'],
    ['dashboard', { currentUser: user, notice: 'Request failed with 502', noticeIsFailure: true }, 'alert'],
    ['sign-in screen', { notice: 'Sign in failed.', noticeIsFailure: true }, 'alert'],
    ['sign-in screen', { notice: 'google sync queued.' }, 'status'],
  ] as const)('the notice line on the %s is a live region: %j has the role %s', (_, patch, role) => {
    expect(draw(patch).one('p.notice').getAttribute('role')).toBe(role);
  });

  it.each([
    ['restoring screen', { restoring: true }, 'section.login-panel', ['true']],
    ['sign-in screen', {}, 'section.login-panel', ['false', 'true']],
    ['dashboard', { currentUser: user }, 'section.desktop-content', ['false', 'true']],
  ] as const)('the %s marks its busy region while an action runs', (_, patch, region, marks) => {
    const shown = [false, true].map((busy) => draw({ ...patch, busy }).one(region).getAttribute('aria-busy'));
    expect([...new Set(shown)]).toEqual(marks);
  });

  it.each([
    ['restoring screen', { restoring: true }],
    ['busy sign-in screen', { busy: true }],
    ['busy dashboard with data', { currentUser: user, busy: true, ...withData }],
    ['dashboard without errors', { currentUser: user }],
  ])('the %s hides every icon, the spinner included; its only image is the named mark', (_, patch) => {
    const { all } = draw(patch);
    const icons = all('svg');
    expect(icons.length).toBeGreaterThan(0);
    expect(icons.filter((svg) => svg.getAttribute('aria-hidden') !== 'true' || svg.hasAttribute('role'))).toEqual([]);
    expect(all('img').map((img) => img.getAttribute('alt'))).toEqual(all('img').map(() => 'Varnholt'));
  });

  it.each([
    ['with data', withData, [1, 1, 1]],
    ['with no data', {}, [0, 0, 1]],
  ])('names the three lists by their headings and makes their rows items, %s', (_, patch, counts) => {
    const { all, root } = dashboard(patch);
    const lists = all('.connection-list, .job-list, .error-list');
    expect(
      lists.map((list) => [
        list.getAttribute('role'),
        root.querySelector(`#${list.getAttribute('aria-labelledby')}`)?.textContent,
        [...list.children].filter((row) => row.getAttribute('role') === 'listitem').length,
        list.children.length,
      ]),
    ).toEqual([
      ['list', 'Connected platforms', counts[0], counts[0]],
      ['list', 'Recent jobs', counts[1], counts[1]],
      ['list', 'Errors', counts[2], counts[2]],
    ]);
  });
});
