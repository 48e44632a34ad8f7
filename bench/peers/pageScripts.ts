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
