// Scripts the benchmark runs inside the console page through WebDriver.
import type { Session } from '../../tests/support/webdriver';
import type { SavedRow } from './servers';

export interface RefreshTiming {
  /** From the click to the end of the last of the three answers, ms (resource timing). */
  answers: number;
  /** From the click to the busy mark cleared in the page, ms. */
  dom: number;
  /** From the click to the callbacks of the first frame that paints it, ms. */
  frame: number;
}

// Clicks "Refresh" in the page itself (no driver round trip inside the timed
// span), watches the page until the busy mark has come and gone, and
// reports the frame that paints the settled dashboard. The button is looked
// up again on every change, in case a render replaces it.
const timeRefresh = `
  const done = arguments[arguments.length - 1];
  const refreshButton = () => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Refresh');
  const button = refreshButton();
  if (!button || button.disabled) { done({ error: 'no idle Refresh button' }); return; }
  let sawBusy = false;
  let settled = false;
  const refreshed = ['/api/sync/status', '/api/connections', '/api/sync/errors'];
  performance.clearResourceTimings();
  const started = performance.now();
  const observer = new MutationObserver(() => {
    const current = refreshButton();
    if (!current) return;
    if (current.disabled) { sawBusy = true; return; }
    if (!sawBusy || settled) return;
    settled = true;
    observer.disconnect();
    const dom = performance.now() - started;
    const calls = performance.getEntriesByType('resource').filter((e) => e.startTime >= started && refreshed.some((path) => e.name.endsWith(path)));
    const answers = calls.length === 3 ? Math.max(...calls.map((e) => e.responseEnd)) - started : -1;
    requestAnimationFrame(() => done({ answers, dom, frame: performance.now() - started }));
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
  button.click();
`;

export async function timeOneRefresh(session: Session): Promise<RefreshTiming> {
  const answer = await session.executeAsync<RefreshTiming & { error?: string }>(timeRefresh);
  if (answer.error) throw new Error(answer.error);
  if (answer.answers < 0) throw new Error('the page did not see the three calls of a refresh');
  return { answers: answer.answers, dom: answer.dom, frame: answer.frame };
}

/** The session row the peers' page-side bridge has saved, if any. */
export function savedSessionOf(session: Session): Promise<SavedRow | null> {
  return session.execute<SavedRow | null>('return window.__VARNHOLT_BENCH__ ? window.__VARNHOLT_BENCH__.saved() : null;');
}

export interface BridgeLoops {
  /** `count` calls one after the other of the cheapest statement, ms. */
  selectMs: number;
  /** `count` upserts of an open error one after the other, as the cache writes them, ms. */
  upsertMs: number;
}

// The program's bridge alone, with no screen drawing beside it: the same
// number of calls as a refresh's cache writes, first the cheapest statement
// there is, then the error upsert with a record of the size the backend
// sends (under ids of its own, so the cached errors stay as they were).
const timeBridge = `
  const [count, statement] = arguments;
  const done = arguments[arguments.length - 1];
  const invoke = window.__VARNHOLT__.invoke;
  const db = 'sqlite:varnholt.db';
  (async () => {
    let started = performance.now();
    for (let i = 0; i < count; i++) await invoke('plugin:sql|select', { db, query: 'select 1', values: [] });
    const selectMs = performance.now() - started;
    started = performance.now();
    for (let i = 0; i < count; i++) {
      const record = { id: 'bench-' + i, provider: 'casebook', severity: 'error', message: 'Record ' + i + ' rejected: missing reference', createdAt: '2026-12-17T06:00:00.000Z', jobId: i };
      await invoke('plugin:sql|execute', { db, query: statement, values: [record.id, record.provider, record.severity, record.message, JSON.stringify(record), record.createdAt] });
    }
    done({ selectMs, upsertMs: performance.now() - started });
  })().catch((failure) => done({ error: String(failure) }));
`;

export async function timeBridgeLoops(session: Session, count: number, statement: string): Promise<BridgeLoops> {
  const answer = await session.executeAsync<BridgeLoops & { error?: string }>(timeBridge, [count, statement]);
  if (answer.error) throw new Error(answer.error);
  return { selectMs: answer.selectMs, upsertMs: answer.upsertMs };
}

