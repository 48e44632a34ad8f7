// One run of one contestant: a fresh profile, the cold start to the sign-in
// screen, a driven sign-in with the timed refreshes, then the start that
// restores the saved session, its memory and its idle CPU.
import { setTimeout as sleep } from 'node:timers/promises';
import { createHome, type TempHome } from '../../tests/support/home';
import { clickButton, onScreen, waitForIdleDashboard, waitForView } from '../../tests/support/screens';
import type { Contestant } from './contestants';
import { CACHE_SYNC_ERROR } from '../../cache/store/statements';
import { savedSessionOf, timeBridgeLoops, timeOneRefresh } from './pageScripts';
import { processTree, threadCounts, threadCountsBetween, totals, totalPssKiB, type ThreadCounts } from './procfs';
import { armProbe, DASHBOARD_PAINTED, SIGN_IN_PAINTED, type Signature, type VirtualScreen } from './screen';
import type { ContentServer, SavedRow } from './servers';
import { compositorPaintTime, logMark } from './compositorProbe';
import type { Desktop } from '../../tests/support/desktop';

/** The benchmark's own X server, whatever desktop the caller's environment names. */
const X11: Desktop = { kind: 'x11', scale: 1 };

export interface Settings {
  probePath: string;
  screen: VirtualScreen;
  content: ContentServer;
  /** Fault control of the development backend. */
  backendOrigin: string;
  /** The sign-in form's prefilled account, for a contestant that signs in without a page. */
  account: { email: string; password: string };
  idleSeconds: number;
  /** Time given to a screen after it is painted before its memory is read. */
  settleMs: number;
  /** When the idle window opens, counted from the dashboard painted (at least settleMs). */
  idleAfterMs: number;
  refreshesPerRun: number;
  refreshDelayMs: number;
  /** Print each thread's CPU time and wake-ups over the idle window. */
  threadBreakdown: boolean;
  /** The steady-state idle window: when it opens, counted from the paint, and how long; 0 s for none. */
  steadyAfterMs: number;
  steadySeconds: number;
}

/** The figures of one run; absent where that step failed. */
export interface RunFigures {
  startSignInMs?: number;
  startRestoreMs?: number;
  pssSignInKiB?: number;
  pssDashboardKiB?: number;
  idleCpuMs?: number;
  /** Wake-ups per second of all threads of the tree over the idle window. */
  idleWakeupsPerS?: number;
  /** Memory at the end of the idle window. */
  pssIdleKiB?: number;
  /** The same over the steady-state window, long after the start's transients. */
  steadyCpuMs?: number;
  steadyWakeupsPerS?: number;
  /** The program only: wake-ups of its own threads (its main loop and workers) in the steady-state window. */
  steadyOwnWakeups?: number;
  refreshMs?: number;
  refreshDomMs?: number;
  refreshAnswersMs?: number;
  failures: string[];
}

const PAINT_TIMEOUT_MS = 60_000;

/** The idle window thread by thread, busiest first, on standard error. */
function printThreads(contestant: string, growth: Map<string, ThreadCounts>): void {
  const busy = [...growth].filter(([, counts]) => counts.cpuNs > 0 || counts.wakeups > 0);
  busy.sort(([, a], [, b]) => b.cpuNs - a.cpuNs);
  for (const [thread, counts] of busy)
    console.error(`idle ${contestant} ${thread} ${counts.name}: ${(counts.cpuNs / 1e6).toFixed(2)} ms, ${counts.wakeups} wake-ups`);
}

/**
 * Wake-ups of the program's own threads: those of its process that carry
 * its name (the main loop and the threads it starts; the engine names its
 * threads).
 */
function ownWakeups(root: number, growth: Map<string, ThreadCounts>): number {
  const own = growth.get(`${root}/${root}`)?.name;
  let woken = 0;
  for (const [thread, counts] of growth) if (thread.startsWith(`${root}/`) && counts.name === own) woken += counts.wakeups;
  return woken;
}

/** What each thread of the tree under `root` did over the next `seconds`. */
async function idleWindow(root: number, seconds: number): Promise<Map<string, ThreadCounts>> {
  const before = await threadCounts(root);
  await sleep(seconds * 1000);
  return threadCountsBetween(before, await threadCounts(root));
}

export const REFRESHED_PATHS = ['/api/sync/status', '/api/connections', '/api/sync/errors'] as const;

/** Starts the contestant and answers the ms from process start to `signature` on screen. */
async function timedStart(
  contestant: Contestant,
  home: TempHome,
  settings: Settings,
  signature: Signature,
): Promise<{ ms: number; stop: () => Promise<void>; root: number }> {
  if (home.compositor) {
    // On Wayland the compositor tells when the frame was committed.
    const mark = await logMark(home.compositor);
    const started = performance.timeOrigin + performance.now();
    const running = contestant.launch(home);
    try {
      const painted = await compositorPaintTime(home.compositor, signature, contestant.windowTitle, PAINT_TIMEOUT_MS, mark);
      return { ms: painted - started, stop: running.stop, root: running.root };
    } catch (failure) {
      await running.stop();
      throw failure;
    }
  }
  const probe = await armProbe(settings.probePath, settings.screen, signature, PAINT_TIMEOUT_MS);
  const started = performance.timeOrigin + performance.now();
  let running;
  try {
    running = contestant.launch(home);
  } catch (failure) {
    await probe.cancel();
    throw failure;
  }
  try {
    const painted = await probe.painted;
    return { ms: painted - started, stop: running.stop, root: running.root };
  } catch (failure) {
    await running.stop();
    throw failure;
  } finally {
    await probe.cancel();
  }
}

async function faultControl(origin: string, method: 'POST' | 'DELETE', body?: unknown): Promise<void> {
  const init: RequestInit = { method, headers: { 'content-type': 'application/json' } };
  if (body !== undefined) init.body = JSON.stringify(body);
  const response = await fetch(`${origin}/__faults`, init);
  if (!response.ok) throw new Error(`fault control answered ${response.status}: ${await response.text()}`);
}

const median = (values: number[]): number => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
};

/**
 * Signs in at the backend as the console's form would and answers the
 * session row the console then saves (the page-side bridge seals nothing).
 */
async function signInThroughApi(origin: string, account: Settings['account']): Promise<SavedRow> {
  const response = await fetch(`${origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(account),
  });
  const answer = (await response.json()) as { token?: unknown; user?: unknown };
  if (!response.ok || typeof answer.token !== 'string' || answer.user === undefined) {
    throw new Error(`sign-in answered ${response.status}: ${JSON.stringify(answer)}`);
  }
  return { token: answer.token, user_payload: JSON.stringify(answer.user) };
}

async function step(figures: { failures: string[] }, what: string, action: () => Promise<void>): Promise<boolean> {
  try {
    await action();
    return true;
  } catch (failure) {
    figures.failures.push(`${what}: ${String(failure).split('\n')[0]}`);
    return false;
  }
}

export async function measureRun(contestant: Contestant, settings: Settings): Promise<RunFigures> {
  const figures: RunFigures = { failures: [] };
  const home = await createHome(`bench-${contestant.name}`, { desktop: contestant.desktop ?? X11 });
  try {
    settings.content.setSavedSession(null);

    await step(figures, 'start to sign-in', async () => {
      const run = await timedStart(contestant, home, settings, SIGN_IN_PAINTED);
      try {
        figures.startSignInMs = run.ms;
        await sleep(settings.settleMs);
        figures.pssSignInKiB = await totalPssKiB(await processTree(run.root));
      } finally {
        await run.stop();
      }
    });

    // Signs in (the program saves its session in its profile; a peer's page
    // hands it to the benchmark) and times the refreshes on the way. Without
    // a driver the benchmark signs in itself and hands the session to the
    // page, as a peer's own would have been.
    const drive = contestant.drive?.bind(contestant);
    const signedIn = await step(figures, drive ? 'sign-in and refresh' : 'sign-in through the API', async () => {
      if (!drive) {
        settings.content.setSavedSession(await signInThroughApi(settings.backendOrigin, settings.account));
        return;
      }
      const driven = await drive(home);
      try {
        await waitForView(driven.session, 'the sign-in screen', onScreen('sign-in'), PAINT_TIMEOUT_MS);
        await clickButton(driven.session, 'Sign in');
        await waitForIdleDashboard(driven.session, 'the dashboard after signing in');
        if (contestant.servedContent) {
          const saved = await savedSessionOf(driven.session);
          if (!saved) throw new Error('the page saved no session');
          settings.content.setSavedSession(saved);
        }
        const frames: number[] = [];
        const doms: number[] = [];
        const answers: number[] = [];
        for (const path of REFRESHED_PATHS) await faultControl(settings.backendOrigin, 'POST', { path, delayMs: settings.refreshDelayMs });
        try {
          for (let i = 0; i < settings.refreshesPerRun; i++) {
            const timing = await timeOneRefresh(driven.session);
            frames.push(timing.frame);
            doms.push(timing.dom);
            answers.push(timing.answers);
          }
        } finally {
          await faultControl(settings.backendOrigin, 'DELETE');
        }
        figures.refreshMs = median(frames);
        figures.refreshDomMs = median(doms);
        figures.refreshAnswersMs = median(answers);
      } finally {
        await driven.close();
      }
    });

    if (signedIn) {
      await step(figures, 'start to restored dashboard', async () => {
        const run = await timedStart(contestant, home, settings, DASHBOARD_PAINTED);
        try {
          figures.startRestoreMs = run.ms;
          await sleep(settings.settleMs);
          figures.pssDashboardKiB = await totalPssKiB(await processTree(run.root));
          // The reference takes part in the start-ups alone.
          if (!drive) return;
          // The start's own tail (late layout, shader and cache work) is not idling.
          await sleep(settings.idleAfterMs - settings.settleMs);
          const growth = await idleWindow(run.root, settings.idleSeconds);
          const idle = totals(growth);
          figures.idleCpuMs = idle.cpuMs;
          figures.idleWakeupsPerS = idle.wakeups / settings.idleSeconds;
          if (settings.threadBreakdown) printThreads(contestant.name, growth);
          figures.pssIdleKiB = await totalPssKiB(await processTree(run.root));
          if (settings.steadySeconds > 0) {
            const idleEnd = settings.idleAfterMs + settings.idleSeconds * 1000;
            await sleep(Math.max(0, settings.steadyAfterMs - idleEnd));
            const steady = await idleWindow(run.root, settings.steadySeconds);
            const steadyTotals = totals(steady);
            figures.steadyCpuMs = steadyTotals.cpuMs;
            figures.steadyWakeupsPerS = steadyTotals.wakeups / settings.steadySeconds;
            if (!contestant.servedContent) figures.steadyOwnWakeups = ownWakeups(run.root, steady);
            if (settings.threadBreakdown) printThreads(`${contestant.name} (steady)`, steady);
          }
        } finally {
          await run.stop();
        }
      });
    }
  } finally {
    settings.content.setSavedSession(null);
    await home.dispose();
  }
  return figures;
}

/** Starts the contestant once, untimed, so that its files are in the page cache before the first timed run. */
export async function warmUp(contestant: Contestant, settings: Settings): Promise<void> {
  const home = await createHome(`bench-warm-${contestant.name}`, { desktop: contestant.desktop ?? X11 });
  try {
    const run = await timedStart(contestant, home, settings, SIGN_IN_PAINTED);
    await run.stop();
  } finally {
    await home.dispose();
  }
}

/** A refresh of the dashboard at scale: every figure is the median of the run's refreshes. */
export interface ScaleFigures {
  /** From the click to the busy mark cleared in the page: answers taken, screen drawn, cache written. */
  busyMs?: number;
  /** From the click to the end of the last of the three answers. */
  answersMs?: number;
  /** From the click to the first frame after the busy mark cleared: the refreshed rows on the screen. */
  frameMs?: number;
  /** The program alone: as many bridge calls as the refresh's cache writes, of `select 1`, then of the error upsert. */
  bridgeSelectMs?: number;
  bridgeUpsertMs?: number;
  failures: string[];
}

/**
 * Signs in on a backend that holds many open errors and recent jobs, then
 * times refreshes against it as it answers, with no delay.
 */
export async function measureScale(contestant: Contestant, settings: Settings, label: string, cacheWrites: number): Promise<ScaleFigures> {
  const figures: ScaleFigures = { failures: [] };
  const home = await createHome(`bench-scale-${contestant.name}`, { desktop: contestant.desktop ?? X11 });
  try {
    settings.content.setSavedSession(null);
    await step(figures, `refresh at ${label}`, async () => {
      if (!contestant.drive) throw new Error(`${contestant.label} has no driver`);
      const driven = await contestant.drive(home);
      try {
        await waitForView(driven.session, 'the sign-in screen', onScreen('sign-in'), PAINT_TIMEOUT_MS);
        await clickButton(driven.session, 'Sign in');
        await waitForIdleDashboard(driven.session, 'the dashboard after signing in');
        const busy: number[] = [];
        const answers: number[] = [];
        const frames: number[] = [];
        for (let i = 0; i < settings.refreshesPerRun; i++) {
          const timing = await timeOneRefresh(driven.session);
          busy.push(timing.dom);
          answers.push(timing.answers);
          frames.push(timing.frame);
        }
        figures.busyMs = median(busy);
        figures.answersMs = median(answers);
        figures.frameMs = median(frames);
        if (contestant.name === 'program') {
          const loops = await timeBridgeLoops(driven.session, cacheWrites, CACHE_SYNC_ERROR);
          figures.bridgeSelectMs = loops.selectMs;
          figures.bridgeUpsertMs = loops.upsertMs;
        }
      } finally {
        await driven.close();
      }
    });
  } finally {
    await home.dispose();
  }
  return figures;
}

