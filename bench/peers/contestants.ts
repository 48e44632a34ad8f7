// The contestants: the program and the two peers that open the same built
// console from the loopback content server, each on X11 and again on a
// Wayland compositor of its own; beside them the engine floor, the least
// embedder of the program's web engine, as a reference.
// Each starts two ways: on its own for the timed runs (nothing between the
// process and the screen), and under a WebDriver for the runs that need a
// click (not the engine floor, which has no driver).
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Desktop } from '../../tests/support/desktop';
import type { TempHome } from '../../tests/support/home';
import { freePort, start, waitFor, type Child } from '../../tests/support/processes';
import { Driver } from '../../tests/support/program';
import { WebDriver, type Session } from '../../tests/support/webdriver';
import { SCREEN_HEIGHT } from './screen';
import { awaitGone, processTree } from './procfs';

export const CONTESTANT_NAMES = [
  'program',
  'program-wayland',
  'minibrowser',
  'minibrowser-wayland',
  'chromium',
  'chromium-wayland',
  'engine-floor',
  'engine-floor-wayland',
] as const;

export type ContestantName = (typeof CONTESTANT_NAMES)[number];

/** The program's window title; a peer's window takes the page's. */
export const PROGRAM_TITLE = 'Varnholt';

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const CHROMIUM_WRAPPER = '/usr/bin/chromium';
export const CHROMIUM_BINARY = '/usr/lib/chromium/chromium';
export const CHROMEDRIVER = '/usr/bin/chromedriver';

/** The program's window size; Chromium opens its app window at the same size. */
const WINDOW = { width: 1200, height: 780 };

/** A started contestant; `root` is the process whose tree it is charged for. */
export interface Launched {
  readonly root: number;
  stop(): Promise<void>;
}

/** A contestant under a WebDriver, showing the console. */
export interface Driven {
  readonly session: Session;
  close(): Promise<void>;
}

export interface Contestant {
  readonly name: ContestantName;
  readonly label: string;
  /** Whether it reads the console from the content server (the peers) or carries it (the program). */
  readonly servedContent: boolean;
  /** Where it runs: the benchmark's X server unless it has a Wayland compositor of its own. */
  readonly desktop?: Desktop;
  /** The title its window ends up with, by which the compositor's log tells its window from the desktop's own. */
  readonly windowTitle: string;
  launch(home: TempHome): Launched;
  /** Absent for a contestant that has no driver: it takes part in the timed starts only. */
  drive?(home: TempHome): Promise<Driven>;
}

function launched(child: Child): Launched {
  const root = child.process.pid;
  if (root === undefined) throw new Error(`could not start: ${child.output()}`);
  return {
    root,
    async stop() {
      const tree = await processTree(root);
      await child.stop();
      await awaitGone(tree);
    },
  };
}

/** Stops a WebDriver server and waits until the browsers it started are gone. */
async function stopDriverTree(driverChild: Child): Promise<void> {
  const pid = driverChild.process.pid;
  const tree = pid === undefined ? [] : await processTree(pid);
  await driverChild.stop();
  await awaitGone(tree);
}

export function programContestant(programPath: string, desktop?: Desktop): Contestant {
  const wayland = desktop?.kind === 'wayland';
  return {
    name: wayland ? 'program-wayland' : 'program',
    label: wayland ? 'Program (Wayland)' : 'Program',
    servedContent: false,
    ...(desktop ? { desktop } : {}),
    windowTitle: PROGRAM_TITLE,
    launch: (home) => launched(start(programPath, [], { env: home.env })),
    async drive(home) {
      const driver = await Driver.start(home);
      try {
        const window = await driver.open(programPath);
        return {
          session: window.session,
          async close() {
            await window.close();
            await driver.stop();
          },
        };
      } catch (failure) {
        await driver.stop();
        throw failure;
      }
    },
  };
}

async function startWebDriverServer(command: string, home: TempHome): Promise<{ child: Child; webdriver: WebDriver }> {
  const port = await freePort();
  const child = start(command, [`--port=${port}`], { env: home.env });
  const webdriver = new WebDriver(`http://127.0.0.1:${port}`);
  try {
    await waitFor(`${command} to listen`, async () => ((await webdriver.status()).ready ? true : undefined), 30_000);
  } catch (failure) {
    await child.stop();
    throw failure;
  }
  return { child, webdriver };
}

export function miniBrowserContestant(pageUrl: () => string, pageTitle: string, desktop?: Desktop): Contestant {
  const wayland = desktop?.kind === 'wayland';
  return {
    name: wayland ? 'minibrowser-wayland' : 'minibrowser',
    label: wayland ? 'MiniBrowser (Wayland)' : 'MiniBrowser',
    servedContent: true,
    ...(desktop ? { desktop } : {}),
    // It names its window after the page once the page is in.
    windowTitle: pageTitle,
    // Its window size is its own (the option that set it is gone); it opens the page at start.
    launch: (home) => launched(start(MINIBROWSER, [pageUrl()], { env: home.env })),
    async drive(home) {
      const { child, webdriver } = await startWebDriverServer('/usr/bin/WebKitWebDriver', home);
      try {
        // In automation mode it opens no page of its own.
        const session = await webdriver.newSession({
          alwaysMatch: { browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } },
        });
        await session.send('POST', 'url', { url: pageUrl() });
        return {
          session,
          async close() {
            await session.delete().catch(() => undefined);
            await stopDriverTree(child);
          },
        };
      } catch (failure) {
        await stopDriverTree(child);
        throw failure;
      }
    },
  };
}

/** Chromium's switches for a quiet app window, on the benchmark's X server or on a Wayland compositor. */
export function chromiumSwitches(profileDir: string, url: string, wayland: boolean): string[] {
  return [
    `--app=${url}`,
    // The desktop it runs on, whatever else the environment names.
    `--ozone-platform=${wayland ? 'wayland' : 'x11'}`,
    `--user-data-dir=${profileDir}`,
    `--window-size=${WINDOW.width},${Math.min(WINDOW.height, SCREEN_HEIGHT)}`,
    '--window-position=0,0',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // No keyring prompts, and colours exactly as written (the paint probe matches them).
    '--password-store=basic',
    '--force-color-profile=srgb',
  ];
}

export function chromiumContestant(pageUrl: () => string, pageTitle: string, desktop?: Desktop): Contestant {
  const wayland = desktop?.kind === 'wayland';
  const switches = (home: TempHome) => chromiumSwitches(join(home.root, 'chromium'), pageUrl(), wayland);
  return {
    name: wayland ? 'chromium-wayland' : 'chromium',
    label: wayland ? 'Chromium (Wayland)' : 'Chromium (app)',
    servedContent: true,
    ...(desktop ? { desktop } : {}),
    // An app window takes the page's title (the address until the page has one).
    windowTitle: pageTitle,
    launch: (home) => launched(start(CHROMIUM_WRAPPER, switches(home), { env: home.env })),
    async drive(home) {
      const { child, webdriver } = await startWebDriverServer(CHROMEDRIVER, home);
      try {
        const session = await webdriver.newSession({
          alwaysMatch: {
            browserName: 'chrome',
            'goog:chromeOptions': { binary: CHROMIUM_BINARY, args: switches(home) },
          },
        });
        return {
          session,
          async close() {
            await session.delete().catch(() => undefined);
            await stopDriverTree(child);
          },
        };
      } catch (failure) {
        await stopDriverTree(child);
        throw failure;
      }
    },
  };
}

/** The engine floor (bench/peers/EngineFloor.cpp), built beside the program. */
export const engineFloorPath = (programPath: string): string => join(dirname(programPath), 'engine-floor');

/**
 * The engine floor: the program's web engine with its settings, opening the
 * peers' page (the same console and the page-side bridge) and nothing more.
 * It has no driver, so it signs in through no page of its own.
 */
export function engineFloorContestant(programPath: string, pageUrl: () => string, pageTitle: string, desktop?: Desktop): Contestant {
  const wayland = desktop?.kind === 'wayland';
  return {
    name: wayland ? 'engine-floor-wayland' : 'engine-floor',
    label: wayland ? 'Engine floor (Wayland)' : 'Engine floor',
    servedContent: true,
    ...(desktop ? { desktop } : {}),
    windowTitle: pageTitle,
    launch: (home) => launched(start(engineFloorPath(programPath), [pageUrl()], { env: home.env })),
  };
}

/** What a contestant needs on this machine, or why it cannot run. */
export function missingFor(name: ContestantName, programPath: string): string | undefined {
  const wayland = ['/usr/bin/weston', '/usr/bin/weston-screenshooter'];
  const needs: Record<ContestantName, string[]> = {
    program: [programPath, '/usr/bin/WebKitWebDriver'],
    'program-wayland': [programPath, '/usr/bin/WebKitWebDriver', ...wayland],
    minibrowser: [MINIBROWSER, '/usr/bin/WebKitWebDriver'],
    'minibrowser-wayland': [MINIBROWSER, '/usr/bin/WebKitWebDriver', ...wayland],
    chromium: [CHROMIUM_WRAPPER, CHROMIUM_BINARY, CHROMEDRIVER],
    'chromium-wayland': [CHROMIUM_WRAPPER, CHROMIUM_BINARY, CHROMEDRIVER, ...wayland],
    'engine-floor': [engineFloorPath(programPath)],
    'engine-floor-wayland': [engineFloorPath(programPath), ...wayland],
  };
  return needs[name].find((path) => !existsSync(path));
}
