// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { render } from 'preact';
import { beforeAll, describe, expect, it } from 'vitest';
import { type Connection, type ConsoleActions, type ConsoleState, initialState } from '../controller/index';
import { ConsoleScreen } from './ConsoleScreen';

// The stylesheet applied to the real screens: where rules overlap, the
// cascade decides the look, so these check the outcome, not the rule text.

const css = readFileSync(resolve(import.meta.dirname, '../../content/assets/console.css'), 'utf8');

function drawn(patch: Partial<ConsoleState>): HTMLElement {
  const root = document.createElement('div');
  document.body.replaceChildren(root);
  const state = { ...initialState('admin@example.com', 'rotate-it'), restoring: false, ...patch };
  render(
    <ConsoleScreen state={state} actions={{} as ConsoleActions} apiBaseUrl="https://api.example.test" webhookUrl={() => ''} />,
    root,
  );
  return root;
}

const style = (root: HTMLElement, selector: string) => getComputedStyle(root.querySelector(selector)!);

beforeAll(() => {
  const sheet = document.createElement('style');
  sheet.textContent = css;
  document.head.append(sheet);
});

describe('the theme', () => {
  it('lets the sign-in panel shape its notice, and the error rule colour it', () => {
    const notice = style(drawn({ notice: 'Sign in failed.' }), 'p.notice');
    expect([notice.marginTop, notice.lineHeight, notice.color, notice.backgroundColor, notice.borderTopColor]).toEqual([
      '0px', '1.5', '#dc2626', '#fff0f0', '#e6c8c8',
    ]);
    expect(style(drawn({ notice: 'Full sync queued.', currentUser: { email: 'a@b.c' } }), 'p.notice').color).toBe('#176344');
  });

  it('makes the connection row a grid and sizes its badge like the row text, in the status colours', () => {
    const connectionList = [
      { provider: 'monday', status: 'connected', authKind: 'api_key' },
      { provider: 'google', status: 'unheard_of', authKind: 'api_key' },
      { provider: 'casebook', status: 'revoked', authKind: 'api_key' },
    ] as Connection[];
    const root = drawn({ currentUser: { email: 'a@b.c' }, connectionList });
    const row = style(root, '.connection-row');
    expect([row.display, row.gridTemplateColumns, row.gap, row.alignItems]).toEqual([
      'grid', 'minmax(180px, 1fr) 120px auto auto', '10px', 'center',
    ]);
    const badges = [...root.querySelectorAll('.status-badge')].map((badge) => getComputedStyle(badge));
    expect(badges.map((b) => [b.fontSize, b.fontStyle, b.color, b.backgroundColor])).toEqual([
      ['13.44px', 'normal', '#04624b', 'rgba(0, 185, 142, 0.14)'],
      ['13.44px', 'normal', '#5a6472', '#eef2ef'],
      ['13.44px', 'normal', '#d97706', '#fff4df'],
    ]);
  });

  it('colours the good metric in the accent blue and the failed one red', () => {
    const root = drawn({ currentUser: { email: 'a@b.c' } });
    expect(style(root, '.metric.good strong').color).toBe('#0a6fe8');
    expect(style(root, '.metric.danger strong').color).toBe('#dc2626');
  });

  it('has no media queries and no transitions, and one animation that turns the loader', () => {
    expect(css).not.toMatch(/@media|transition|prefers-color-scheme/);
    expect([...css.matchAll(/@keyframes\s+([\w-]+)/g)].map((m) => m[1])).toEqual(['spin']);
    expect(style(drawn({ restoring: true }), '.app-mark svg').animation).toMatch(/spin/);
  });
});
