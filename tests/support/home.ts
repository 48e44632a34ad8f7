// A temporary home for one scenario: its own XDG directories, its own D-Bus
// session with an unlocked keyring (the vault keeps its key there), and a
// recording default browser, so nothing of the real user is read or touched.
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { start, waitFor, type Child } from './processes';
import { desktopFromEnvironment, startCompositor, type Compositor, type Desktop } from './desktop';

const run = promisify(execFile);
const APP_ID = 'com.varnholt.desktop';

export interface TempHome {
  readonly root: string;
  /** Environment of every process started for this home. */
  readonly env: NodeJS.ProcessEnv;
  /** The program's per-user configuration directory, where its database lives. */
  readonly configDir: string;
  readonly databasePath: string;
  /** The desktop its programs run on; on Wayland, the home's own compositor. */
  readonly desktop: Desktop;
  readonly compositor: Compositor | undefined;
  /** The URLs handed to the default browser, in order. */
  openedUrls(): Promise<string[]>;
  dispose(): Promise<void>;
}

async function startSessionBus(runtimeDir: string, env: NodeJS.ProcessEnv): Promise<{ bus: Child; address: string }> {
  const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${runtimeDir}/bus`], {
    env,
  });
  const address = await waitFor('the D-Bus session address', () => {
    const line = bus.output().split('\n').find((text) => text.startsWith('unix:'));
    return line?.trim();
  });
  return { bus, address };
}

async function busHasOwner(env: NodeJS.ProcessEnv, name: string): Promise<boolean> {
  const { stdout } = await run(
    'dbus-send',
    ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`],
    { env },
  );
  return /boolean true/.test(stdout);
}

/** A keyring daemon that creates and unlocks the home's login keyring from stdin. */
async function startKeyring(env: NodeJS.ProcessEnv): Promise<Child> {
  const keyring = start('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  // A throwaway password: the keyring and the home are deleted with the scenario.
  keyring.process.stdin?.end('e2e');
  await waitFor(
    'the Secret Service on the session bus',
    async () => ((await busHasOwner(env, 'org.freedesktop.secrets')) ? true : undefined),
    15_000,
    200,
  );
  return keyring;
}

async function installRecordingBrowser(root: string, configHome: string, dataHome: string): Promise<string> {
  const record = join(root, 'opened-urls.txt');
  const script = join(root, 'record-url');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  await chmod(script, 0o755);
  await mkdir(join(dataHome, 'applications'), { recursive: true });
  await writeFile(
    join(dataHome, 'applications', 'varnholt-e2e-browser.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Recording browser',
      `Exec=${script} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  await writeFile(
    join(configHome, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=varnholt-e2e-browser.desktop\nx-scheme-handler/https=varnholt-e2e-browser.desktop\n',
  );
  return record;
}

/** The web view's helper processes outlive the program by a moment and may still write. */
async function removeHome(root: string): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    try {
      await rm(root, { recursive: true, force: true });
    } catch (failure) {
      if (attempt === 10) throw failure;
    }
    await sleep(200);
    if (!existsSync(root)) return;
    if (attempt === 10) throw new Error(`${root} is still being written to`);
  }
}

/**
 * The desktop's accessibility bus, as a screen reader's session has it: the
 * launcher registers on the home's session bus and starts the bus and its
 * registry at once.
 */
async function startAccessibilityBus(env: NodeJS.ProcessEnv): Promise<Child> {
  const launcher = '/usr/libexec/at-spi-bus-launcher';
  if (!existsSync(launcher)) throw new Error(`${launcher} is missing (Debian package at-spi2-core; run scripts/install-deps.sh)`);
  const bus = start(launcher, ['--launch-immediately', '--a11y=1', '--screen-reader=1'], { env });
  await waitFor(
    'the accessibility bus on the session bus',
    async () => {
      if (bus.process.exitCode !== null) throw new Error(`at-spi-bus-launcher ended: ${bus.output()}`);
      return (await busHasOwner(env, 'org.a11y.Bus')) ? true : undefined;
    },
    15_000,
    200,
  );
  return bus;
}

export interface HomeOptions {
  /** Runs an accessibility bus, so that the program's windows are read as a screen reader reads them. */
  accessibility?: boolean;
  /** The desktop to run on; by default the one the environment names. */
  desktop?: Desktop;
}

export async function createHome(name: string, options: HomeOptions = {}): Promise<TempHome> {
  const desktop = options.desktop ?? desktopFromEnvironment();
  const root = await mkdtemp(join(tmpdir(), `varnholt-e2e-${name}-`));
  const dirs = {
    home: join(root, 'home'),
    config: join(root, 'config'),
    data: join(root, 'data'),
    cache: join(root, 'cache'),
    runtime: join(root, 'runtime'),
  };
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true, mode: 0o700 });

  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    // Keeps GTK from looking for an accessibility bus that the test session lacks.
    ...(options.accessibility ? {} : { NO_AT_BRIDGE: '1' }),
    // Settings stay in memory: no settings daemon writing into the home.
    GSETTINGS_BACKEND: 'memory',
  };
  delete env['DBUS_SESSION_BUS_ADDRESS'];
  delete env['GNOME_KEYRING_CONTROL'];
  if (options.accessibility) delete env['NO_AT_BRIDGE'];

  const children: { stop(): Promise<void> }[] = [];
  try {
    let compositor: Compositor | undefined;
    if (desktop.kind === 'wayland') {
      // No X server: the compositor's socket is in the home's runtime folder.
      compositor = await startCompositor(dirs.runtime, desktop.scale, env);
      children.push(compositor);
      delete env['DISPLAY'];
      env['WAYLAND_DISPLAY'] = compositor.socket;
      env['GDK_BACKEND'] = 'wayland';
    } else if (desktop.scale !== 1) {
      env['GDK_SCALE'] = String(desktop.scale);
    }
    const { bus, address } = await startSessionBus(dirs.runtime, env);
    children.push(bus);
    env['DBUS_SESSION_BUS_ADDRESS'] = address;
    children.push(await startKeyring(env));
    if (options.accessibility) children.push(await startAccessibilityBus(env));
    const record = await installRecordingBrowser(root, dirs.config, dirs.data);
    const configDir = join(dirs.config, APP_ID);
    return {
      root,
      env,
      configDir,
      databasePath: join(configDir, 'varnholt.db'),
      desktop,
      compositor,
      async openedUrls() {
        const text = await readFile(record, 'utf8').catch(() => '');
        return text.split('\n').filter((line) => line !== '');
      },
      async dispose() {
        for (const child of children.reverse()) await child.stop();
        await removeHome(root);
      },
    };
  } catch (failure) {
    for (const child of children.reverse()) await child.stop();
    await removeHome(root);
    throw failure;
  }
}
