// The program under test, started by WebKitWebDriver inside a temporary home.
import { execFile } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { freePort, start, waitFor, type Child } from './processes';
import type { TempHome } from './home';
import { WebDriver, type Capabilities, type Session } from './webdriver';

const repository = resolve(import.meta.dirname, '../..');

/** The automation build (the scenarios) and the default build (which must refuse a driver). */
export const buildDir = resolve(repository, process.env['VARNHOLT_BUILD_DIR'] ?? 'build/test');
export const programPath = join(buildDir, 'bin', 'varnholt');
export const defaultProgramPath = resolve(
  repository,
  process.env['VARNHOLT_DEFAULT_PROGRAM'] ?? 'build/test-default/bin/varnholt',
);
export const devbackendPath = join(buildDir, 'bin', 'varnholt-devbackend');
const windowClickPath = join(buildDir, 'bin', 'window-click');
/**
 * The backend origin compiled into the program under test. CTest passes the
 * one its build was configured with (scripts/build-config.sh picks the port);
 * there is no fallback, so a run outside CTest fails here instead of serving a
 * port the program does not call.
 */
export function apiBaseUrl(): string {
  const origin = process.env['VARNHOLT_API_BASE_URL'];
  if (!origin) {
    throw new Error(
      'VARNHOLT_API_BASE_URL is not set: run the scenarios through CTest (scripts/test.sh), which passes the origin compiled into the program',
    );
  }
  return origin;
}

export function requireFile(path: string, what: string): string {
  if (!existsSync(path)) throw new Error(`${what} is missing at ${path}; build it first (scripts/test.sh does)`);
  return path;
}

/** How the driver starts `binary`: with the one flag the automation build understands. */
export function capabilitiesFor(binary: string): Capabilities {
  return {
    alwaysMatch: {
      browserName: 'varnholt',
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    },
  };
}

/** Every process and its parent, as /proc shows them now. */
async function parents(): Promise<Map<number, number>> {
  const parentOf = new Map<number, number>();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    // The command name may hold spaces; the fields after its closing parenthesis do not.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (stat !== '') parentOf.set(Number(entry), Number(fields[1]));
  }
  return parentOf;
}

/** Processes whose parent is `pid` (the programs a driver has started). */
export async function childrenOf(pid: number): Promise<number[]> {
  return [...(await parents())].filter(([, parent]) => parent === pid).map(([child]) => child);
}

/** `pid` and every process below it: the program and the web view's helper processes. */
export async function processTree(pid: number): Promise<number[]> {
  const parentOf = await parents();
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) {
    for (const [child, parent] of parentOf) if (parent === tree[i]) tree.push(child);
  }
  return tree;
}

/** The web view's helper processes below `pid` whose name starts with `name` ("WebKitWebProces", "WebKitNetworkPr"). */
export async function helperProcesses(pid: number, name: string): Promise<number[]> {
  const found: number[] = [];
  for (const each of (await processTree(pid)).slice(1)) {
    const command = await readFile(`/proc/${each}/comm`, 'utf8').catch(() => '');
    if (command.startsWith(name) && (await isRunning(each))) found.push(each);
  }
  return found;
}

/** Whether `pid` still runs; a zombie waiting for its parent has ended. */
export async function isRunning(pid: number): Promise<boolean> {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
  const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
  return stat !== '' && state !== 'Z' && state !== 'X';
}

/** One WebKitWebDriver serving one temporary home; every program it starts runs in that home. */
export class Driver {
  private constructor(
    readonly webdriver: WebDriver,
    private readonly child: Child,
  ) {}

  static async start(home: TempHome): Promise<Driver> {
    requireFile('/usr/bin/WebKitWebDriver', 'WebKitWebDriver (Debian package webkit2gtk-driver)');
    const port = await freePort();
    const child = start('/usr/bin/WebKitWebDriver', [`--port=${port}`], { env: home.env });
    const webdriver = new WebDriver(`http://127.0.0.1:${port}`);
    await waitFor('WebKitWebDriver to listen', async () => ((await webdriver.status()).ready ? true : undefined));
    return new Driver(webdriver, child);
  }

  output(): string {
    return this.child.output();
  }

  /** The programs this driver has started and that still run. */
  async programs(): Promise<number[]> {
    const pid = this.child.process.pid;
    if (pid === undefined) return [];
    const running: number[] = [];
    for (const child of await childrenOf(pid)) if (await isRunning(child)) running.push(child);
    return running;
  }

  async open(binary = programPath): Promise<ConsoleWindow> {
    const before = new Set(await this.programs());
    const session = await this.webdriver.newSession(capabilitiesFor(requireFile(binary, 'The program')));
    const pid = (await this.programs()).find((candidate) => !before.has(candidate));
    if (pid === undefined) throw new Error('the driver opened a session but no program of its own runs');
    return new ConsoleWindow(session, pid);
  }

  async stop(): Promise<void> {
    await this.child.stop();
  }
}

/** The main window of one running program, driven through its session. */
export class ConsoleWindow {
  constructor(
    readonly session: Session,
    readonly pid: number,
  ) {}

  /**
   * A primary-button click at `point` of the window, in the page's pixels,
   * sent through the X server: it works when the driver has lost its
   * session (the web view's helper processes died).
   */
  async clickAt(point: { x: number; y: number }): Promise<void> {
    await promisify(execFile)(requireFile(windowClickPath, 'The window-click tool'), [
      String(this.pid),
      String(point.x),
      String(point.y),
    ]);
  }

  /** Closes the window as the operator would, and waits until the program and its helpers have ended. */
  async close(): Promise<void> {
    const tree = await processTree(this.pid);
    await this.session.closeWindow().catch(() => undefined);
    await this.session.delete().catch(() => undefined);
    await waitFor(
      'the program to end',
      async () => {
        for (const pid of tree) if (await isRunning(pid)) return undefined;
        return true;
      },
      15_000,
    );
  }
}
