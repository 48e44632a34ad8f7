// The virtual screen every contestant draws on, and the paint probe that
// watches its framebuffer. Xvfb keeps the screen in a memory-mapped XWD file
// (-fbdir), so the probe sees exactly what has reached the screen, without
// a round trip to the X server or the browser.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';

export const SCREEN_WIDTH = 1280;
export const SCREEN_HEIGHT = 1024;

/** How often the probe scans the framebuffer: the resolution of every start-up figure. */
export const PROBE_INTERVAL_MS = 4;

/** Colour rules, pixel counts over the whole screen, that make a screen recognisable. */
export interface Signature {
  readonly what: string;
  readonly need: readonly (readonly [rgb: string, minPixels: number])[];
  readonly none: readonly (readonly [rgb: string, maxPixels: number])[];
  /** Colours only counted, so that a timeout says what the screen showed instead. */
  readonly watch?: readonly string[];
}

// The sign-in screen's primary button is a solid accent-blue block of about
// 364 × 38 pixels; the restoring screen shows the accent only in its small
// spinner. The dashboard's sidebar is a deep-blue column 248 pixels wide,
// and the dashboard replaces the restoring screen only once its data is in.
export const SIGN_IN_PAINTED: Signature = {
  what: 'the sign-in screen',
  need: [['0a6fe8', 6000]],
  none: [['0e3070', 20000]],
};
export const DASHBOARD_PAINTED: Signature = {
  what: 'the dashboard',
  need: [['0e3070', 60000]],
  none: [],
  watch: ['0a6fe8'],
};

export interface VirtualScreen {
  /** The X display, e.g. ":7". */
  readonly display: string;
  readonly framebuffer: string;
  stop(): Promise<void>;
}

function firstLine(stream: NodeJS.ReadableStream): Promise<string> {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    stream.once('end', () => reject(new Error(`the stream ended before a whole line: '${text}'`)));
  });
}

export async function startScreen(): Promise<VirtualScreen> {
  const dir = await mkdtemp(join(tmpdir(), 'varnholt-bench-screen-'));
  // Fd 3 gets the display number Xvfb picked.
  const xvfb = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', `${SCREEN_WIDTH}x${SCREEN_HEIGHT}x24`, '-fbdir', dir, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
  );
  let errors = '';
  xvfb.stderr?.on('data', (chunk: Buffer) => (errors = (errors + chunk.toString()).slice(-4000)));
  const numberStream = xvfb.stdio[3] as NodeJS.ReadableStream | null;
  if (!numberStream) throw new Error('Xvfb gave no display pipe');
  let display: string;
  try {
    display = `:${await firstLine(numberStream)}`;
  } catch (failure) {
    xvfb.kill('SIGKILL');
    await rm(dir, { recursive: true, force: true });
    throw new Error(`Xvfb did not start: ${String(failure)} ${errors}`);
  }
  let windowManager: ChildProcess;
  try {
    windowManager = await startWindowManager(display);
  } catch (failure) {
    await stopProcess(xvfb);
    await rm(dir, { recursive: true, force: true });
    throw failure;
  }
  return {
    display,
    framebuffer: join(dir, 'Xvfb_screen0'),
    async stop() {
      await stopProcess(windowManager);
      await stopProcess(xvfb);
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// An operator's desktop always has a window manager, and GTK behaves
// differently without one: each frame it draws then asks the X server again
// about the window manager's hints, a round trip that holds the drawing
// thread (and with it every message the program's page sends) for tens of
// milliseconds on this display. Openbox keeps each window at the size it
// asks for, so every contestant still opens at its own size.
async function startWindowManager(display: string): Promise<ChildProcess> {
  const env = { ...process.env, DISPLAY: display };
  const manager = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  const deadline = Date.now() + 10_000;
  for (;;) {
    if (manager.exitCode !== null) throw new Error(`openbox ended with status ${manager.exitCode}`);
    if (supportingWindowManager(env)) return manager;
    if (Date.now() > deadline) {
      await stopProcess(manager);
      throw new Error('openbox did not take over the screen within 10 s');
    }
    await sleep(50);
  }
}

function supportingWindowManager(env: NodeJS.ProcessEnv): boolean {
  try {
    const root = execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return /window id # 0x[0-9a-f]+/.test(root);
  } catch {
    return false;
  }
}

async function stopProcess(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  child.kill('SIGTERM');
  if (await Promise.race([ended.then(() => true), sleep(5000).then(() => false)])) return;
  child.kill('SIGKILL');
  await ended;
}

/** A probe that is watching the screen; `painted` is the wall-clock time in ms of the first matching scan. */
export interface ArmedProbe {
  readonly painted: Promise<number>;
  cancel(): Promise<void>;
}

/** Starts a probe for `signature` and waits until it watches, so that it never misses the first frame. */
export async function armProbe(
  probePath: string,
  screen: VirtualScreen,
  signature: Signature,
  timeoutMs: number,
): Promise<ArmedProbe> {
  const args = [screen.framebuffer, '--interval-ms', String(PROBE_INTERVAL_MS), '--timeout-ms', String(timeoutMs)];
  for (const [rgb, min] of signature.need) args.push('--need', `${rgb}:${min}`);
  for (const [rgb, max] of signature.none) args.push('--none', `${rgb}:${max}`);
  for (const rgb of signature.watch ?? []) args.push('--watch', rgb);
  const probe = spawn(probePath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let errors = '';
  probe.stderr?.on('data', (chunk: Buffer) => (errors += chunk.toString()));
  const lines = createInterface({ input: probe.stdout! });
  const ready = new Promise<void>((resolve, reject) => {
    lines.once('line', (line) => (line === 'ready' ? resolve() : reject(new Error(`paint probe: ${line}`))));
    probe.once('exit', () => reject(new Error(`paint probe ended: ${errors}`)));
  });
  const painted = new Promise<number>((resolve, reject) => {
    lines.on('line', (line) => {
      const match = /^painted (\d+(?:\.\d+)?)$/.exec(line);
      if (match) resolve(Number(match[1]));
      else if (line.startsWith('timeout'))
        reject(new Error(`${signature.what} was not painted within ${timeoutMs} ms (pixels of each colour at the end: ${line.slice('timeout'.length).trim()})`));
    });
    probe.once('exit', () => reject(new Error(`paint probe ended: ${errors}`)));
  });
  // A rejected wait that nobody awaits (a cancelled probe) is not a failure.
  painted.catch(() => undefined);
  await ready;
  return { painted, cancel: () => stopProcess(probe) };
}
