// What the operator sees, read from the page in one call, and the clicks the
// operator makes. Screens are told apart by the elements they show.
import { mkdir, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor } from './processes';
import type { Element, Session } from './webdriver';

export const artifactsDir = resolve(import.meta.dirname, '..', 'e2e', 'artifacts');

export interface ConnectionRowView {
  label: string;
  account: string;
  status: string;
  buttons: string[];
}

export interface ConsoleView {
  screen: 'restoring' | 'sign-in' | 'dashboard' | 'none';
  /** The notice line's text, null when none shows. */
  notice: string | null;
  noticeClasses: string[];
  restoringText: string;
  email: string;
  password: string;
  apiUrl: string;
  signInEnabled: boolean;
  operator: string;
  refreshEnabled: boolean;
  manualSyncEnabled: boolean;
  metrics: Record<string, number>;
  connections: ConnectionRowView[];
  jobs: { provider: string; message: string; status: string }[];
  errors: { provider: string; message: string; severity: string }[];
  errorsEmptyText: string | null;
  /** Null while the webhook section is absent. */
  webhooks: { label: string; url: string }[] | null;
}

const readView = `
  const text = (el) => (el ? el.textContent.trim() : '');
  const all = (css, root = document) => [...root.querySelectorAll(css)];
  const notice = document.querySelector('p.notice');
  const inputs = all('.login-panel input');
  const dashboard = document.querySelector('main.desktop-shell');
  const buttonNamed = (name) => all('button').find((b) => text(b) === name);
  const webhookHeading = all('section.panel h2').find((h) => text(h) === 'Webhook ingress URLs');
  return {
    screen: dashboard ? 'dashboard' : inputs.length ? 'sign-in' : document.querySelector('.login-panel') ? 'restoring' : 'none',
    notice: notice ? text(notice) : null,
    noticeClasses: notice ? [...notice.classList] : [],
    restoringText: inputs.length ? '' : text(document.querySelector('.login-panel p')),
    email: inputs[0] ? inputs[0].value : '',
    password: inputs[1] ? inputs[1].value : '',
    apiUrl: text(document.querySelector('.api-url')),
    signInEnabled: !!buttonNamed('Sign in') && !buttonNamed('Sign in').disabled,
    operator: text(document.querySelector('.desktop-sidebar .subtle')),
    refreshEnabled: !!buttonNamed('Refresh') && !buttonNamed('Refresh').disabled,
    manualSyncEnabled: !!buttonNamed('Manual sync') && !buttonNamed('Manual sync').disabled,
    metrics: Object.fromEntries(all('article.metric').map((m) => [text(m.querySelector('span')), Number(text(m.querySelector('strong')))])),
    connections: all('.connection-row').map((row) => ({
      label: text(row.querySelector('strong')),
      account: text(row.querySelector('div > span')),
      status: text(row.querySelector('.status-badge')),
      buttons: all('button', row).map(text),
    })),
    jobs: all('.job-row').map((row) => ({ provider: text(row.querySelector('span')), message: text(row.querySelector('strong')), status: text(row.querySelector('em')) })),
    errors: all('.error-row').map((row) => ({ provider: text(row.querySelector('span')), message: text(row.querySelector('strong')), severity: text(row.querySelector('em')) })),
    errorsEmptyText: document.querySelector('.error-list .empty-row') ? text(document.querySelector('.error-list .empty-row')) : null,
    webhooks: webhookHeading
      ? all('.webhook-row').map((row) => ({ label: text(row.querySelector('strong')), url: text(row.querySelector('code')) }))
      : null,
  };`;

export function view(session: Session): Promise<ConsoleView> {
  return session.execute<ConsoleView>(readView);
}

/** Waits until the view satisfies `ready`, and answers that view. */
export async function waitForView(
  session: Session,
  what: string,
  ready: (current: ConsoleView) => boolean,
  timeoutMs = 20_000,
): Promise<ConsoleView> {
  let last: ConsoleView | undefined;
  try {
    return await waitFor(
      what,
      async () => {
        last = await view(session);
        return ready(last) ? last : undefined;
      },
      timeoutMs,
      50,
    );
  } catch (failure) {
    throw new Error(`${String(failure)}\nlast view: ${JSON.stringify(last, null, 1)}`);
  }
}

export const onScreen = (screen: ConsoleView['screen']) => (current: ConsoleView) => current.screen === screen;

/** Waits for the dashboard with its data, when no action runs. */
export function waitForIdleDashboard(session: Session, what = 'the dashboard at rest'): Promise<ConsoleView> {
  return waitForView(session, what, (v) => v.screen === 'dashboard' && v.refreshEnabled && v.connections.length > 0);
}

async function elementBy(session: Session, script: string, args: string[], what: string): Promise<Element> {
  return waitFor(what, async () => (await session.execute<unknown>(script, args)) ?? undefined, 10_000, 50).then(
    (found) => session.elementFrom(found),
  );
}

/** Clicks the button reading `name` (a header, sidebar or sign-in button). */
export async function clickButton(session: Session, name: string): Promise<void> {
  const button = await elementBy(
    session,
    `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]) ?? null;`,
    [name],
    `the button "${name}"`,
  );
  await button.click();
}

/** The centre of the button reading `name`, in the page's pixels (for `ConsoleWindow.clickAt`). */
export async function buttonCentre(session: Session, name: string): Promise<{ x: number; y: number }> {
  return waitFor(
    `the button "${name}"`,
    () =>
      session.execute<{ x: number; y: number } | null>(
        `const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
         if (!button) return null;
         const box = button.getBoundingClientRect();
         return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`,
        [name],
      ).then((found) => found ?? undefined),
    10_000,
    50,
  );
}

/** Clicks `name` ("Connect", "Test", "Sync") in the connection row of the platform labelled `label`. */
export async function clickRowButton(session: Session, label: string, name: string): Promise<void> {
  const button = await elementBy(
    session,
    `const row = [...document.querySelectorAll('.connection-row')]
       .find((r) => r.querySelector('strong')?.textContent.trim() === arguments[0]);
     return row ? [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[1]) ?? null : null;`,
    [label, name],
    `"${name}" in the row of ${label}`,
  );
  await button.click();
}

/** Replaces the text of the sign-in form's input `index` (0 e-mail, 1 password) by typing. */
export async function typeInto(session: Session, index: number, text: string): Promise<void> {
  const inputs = await session.findAll('.login-panel input');
  const input = inputs[index];
  if (!input) throw new Error(`no sign-in input ${index}`);
  await input.clear();
  if (text !== '') await input.type(text);
}

/** A PNG of the page as the window shows it now. */
export async function takeScreenshot(session: Session): Promise<Buffer> {
  // The picture comes from the last frame drawn; let the page draw what it holds now.
  await session.executeAsync(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));',
  );
  // The engine answers a screenshot after the next frame it presents. The
  // program's web view draws without compositing, and then presents no frame
  // while nothing on the page changes: keep asking for one that changes no
  // pixel until the picture comes.
  let settled = false;
  const picture = session.screenshot().finally(() => (settled = true));
  while (!settled) {
    await Promise.race([picture.catch(() => undefined), sleep(100)]);
    if (!settled) await session.execute(REDRAW_UNCHANGED);
  }
  return picture;
}

/** Keeps a picture of the window for the artifacts of the run. */
export async function screenshot(session: Session, name: string): Promise<void> {
  const picture = await takeScreenshot(session);
  await mkdir(artifactsDir, { recursive: true });
  await writeFile(join(artifactsDir, `${name}.png`), picture);
}

const REDRAW_UNCHANGED =
  "document.documentElement.style.setProperty('outline', '1px solid transparent');" +
  " requestAnimationFrame(() => document.documentElement.style.removeProperty('outline'));";
