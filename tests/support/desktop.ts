// The desktop a scenario's program runs on: the X server it was given (the
// CTest entry's xvfb-run), at the scale GDK_SCALE sets, or a Wayland
// compositor of its own with no X server at all (a headless compositor with
// the pixman renderer, its socket in the home's private runtime folder), at
// the scale of its output. CTest picks one through VARNHOLT_E2E_DESKTOP
// ("x11" or "wayland") and VARNHOLT_E2E_SCALE (1 or 2).
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { start, waitFor, type Child } from './processes';

const run = promisify(execFile);

export interface Desktop {
  readonly kind: 'x11' | 'wayland';
  readonly scale: 1 | 2;
}

export function desktopFromEnvironment(): Desktop {
  const kind = process.env['VARNHOLT_E2E_DESKTOP'] ?? 'x11';
  const scale = Number(process.env['VARNHOLT_E2E_SCALE'] ?? '1');
  if ((kind !== 'x11' && kind !== 'wayland') || (scale !== 1 && scale !== 2)) {
    throw new Error(`VARNHOLT_E2E_DESKTOP must be x11 or wayland and VARNHOLT_E2E_SCALE 1 or 2, not ${kind} and ${scale}`);
  }
  return { kind, scale };
}

/** What screenshots of this desktop are named with, so they land beside the others without replacing them. */
export function desktopTag(desktop: Desktop): string {
  return `${desktop.kind}-${desktop.scale * 100}`;
}

/** A running compositor; its protocol log tells what each window asked of it. */
export interface Compositor {
  readonly socket: string;
  readonly logPath: string;
  /** The compositor's log so far. */
  log(): Promise<string>;
  /** A PNG of the whole output, as the compositor composes it. */
  screenshot(): Promise<Buffer>;
  stop(): Promise<void>;
}

const SOCKET = 'wayland-0';

/**
 * Starts a headless compositor on a socket in `runtimeDir` (which must be the
 * XDG_RUNTIME_DIR of everything that connects to it), at `scale`, logging the
 * protocol. The output is 1920 x 1200 logical pixels.
 */
export async function startCompositor(runtimeDir: string, scale: number, env: NodeJS.ProcessEnv): Promise<Compositor> {
  const logPath = join(runtimeDir, 'weston.log');
  const compositorEnv: NodeJS.ProcessEnv = { ...env, XDG_RUNTIME_DIR: runtimeDir };
  delete compositorEnv['DISPLAY'];
  delete compositorEnv['WAYLAND_DISPLAY'];
  // --debug lets a client take screenshots and lets the protocol be logged.
  const child: Child = start(
    'weston',
    [
      '--backend=headless-backend.so',
      '--use-pixman',
      `--width=${1920 * scale}`,
      `--height=${1200 * scale}`,
      `--scale=${scale}`,
      `--socket=${SOCKET}`,
      '--idle-time=0',
      '--debug',
      `--log=${logPath}`,
      '--logger-scopes=log,proto',
    ],
    { env: compositorEnv },
  );
  const log = () => readFile(logPath, 'utf8').catch(() => '');
  try {
    await waitFor(
      'the compositor to start',
      async () => {
        if (child.process.exitCode !== null) throw new Error(`the compositor ended: ${child.output()}${await log()}`);
        return existsSync(join(runtimeDir, SOCKET)) && /launching '.*weston-desktop-shell'/.test(await log()) ? true : undefined;
      },
      30_000,
    );
  } catch (failure) {
    await child.stop();
    throw failure;
  }
  return {
    socket: SOCKET,
    logPath,
    log,
    async screenshot() {
      const dir = await mkdtemp(join(runtimeDir, 'shot-'));
      try {
        await run('weston-screenshooter', [], { cwd: dir, env: { ...compositorEnv, WAYLAND_DISPLAY: SOCKET } });
        const [name] = (await readdir(dir)).filter((file) => file.endsWith('.png'));
        if (!name) throw new Error('the compositor gave no screenshot');
        return await readFile(join(dir, name));
      } finally {
        await rm(dir, { recursive: true, force: true });
      }
    },
    stop: () => child.stop(),
  };
}

/** What one top-level window told the compositor, as its protocol log shows it. */
export interface Toplevel {
  client: string;
  title: string;
  appId: string;
  minSize: [number, number] | undefined;
  /** x, y, width, height of the window inside its buffer, in logical pixels. */
  geometry: [number, number, number, number] | undefined;
  bufferScale: number;
  /** The last buffer the window showed, in device pixels. */
  bufferSize: [number, number] | undefined;
}

const REQUEST = /\[proto\] client (0x[0-9a-f]+) rq (\w+)@(\d+)\.(\w+)\((.*)\)$/;

/** Every top-level window in a compositor's protocol log, in the order they were made. */
export function toplevelsInLog(log: string): Toplevel[] {
  interface ClientState {
    surfaceOfXdgSurface: Map<string, string>;
    toplevelOfSurface: Map<string, Toplevel>;
    buffers: Map<string, [number, number]>;
    attached: Map<string, [number, number]>;
    scales: Map<string, number>;
  }
  const clients = new Map<string, ClientState>();
  const toplevels = new Map<string, Toplevel>();
  const found: Toplevel[] = [];
  for (const line of log.split('\n')) {
    const match = REQUEST.exec(line);
    if (!match) continue;
    const [, client, iface, id, request, args] = match as unknown as [string, string, string, string, string, string];
    let state = clients.get(client);
    if (!state) {
      state = { surfaceOfXdgSurface: new Map(), toplevelOfSurface: new Map(), buffers: new Map(), attached: new Map(), scales: new Map() };
      clients.set(client, state);
    }
    const created = /new id \w+@(\d+)/.exec(args)?.[1];
    const numbers = args.replace(/\w+@\d+/g, '').match(/-?\d+/g)?.map(Number) ?? [];
    const quoted = /"(.*)"/.exec(args)?.[1] ?? '';
    const surfaceOf = (surfaceId: string) => state.toplevelOfSurface.get(surfaceId);
    if (iface === 'xdg_wm_base' && request === 'get_xdg_surface' && created) {
      const surface = /wl_surface@(\d+)/.exec(args)?.[1];
      if (surface) state.surfaceOfXdgSurface.set(created, surface);
    } else if (iface === 'xdg_surface' && request === 'get_toplevel' && created) {
      const window: Toplevel = { client, title: '', appId: '', minSize: undefined, geometry: undefined, bufferScale: 1, bufferSize: undefined };
      found.push(window);
      toplevels.set(`${client} ${created}`, window);
      const surface = state.surfaceOfXdgSurface.get(id);
      if (surface) state.toplevelOfSurface.set(surface, window);
    } else if (iface === 'wl_shm_pool' && request === 'create_buffer' && created && numbers.length >= 3) {
      state.buffers.set(created, [numbers[1]!, numbers[2]!]);
    } else if (request === 'create_immed' && created && numbers.length >= 2) {
      state.buffers.set(created, [numbers[0]!, numbers[1]!]);
    } else if (iface === 'wl_surface' && request === 'attach') {
      const size = state.buffers.get(/wl_buffer@(\d+)/.exec(args)?.[1] ?? '');
      if (size) state.attached.set(id, size);
    } else if (iface === 'wl_surface' && request === 'set_buffer_scale' && numbers.length === 1) {
      state.scales.set(id, numbers[0]!);
    } else if (iface === 'wl_surface' && request === 'commit') {
      const window = surfaceOf(id);
      if (window) {
        window.bufferSize = state.attached.get(id) ?? window.bufferSize;
        window.bufferScale = state.scales.get(id) ?? 1;
      }
    } else if (iface === 'xdg_surface' && request === 'set_window_geometry' && numbers.length === 4) {
      const window = surfaceOf(state.surfaceOfXdgSurface.get(id) ?? '');
      if (window) window.geometry = numbers as [number, number, number, number];
    } else if (iface === 'xdg_toplevel') {
      const window = toplevels.get(`${client} ${id}`);
      if (!window) continue;
      if (request === 'set_title') window.title = quoted;
      else if (request === 'set_app_id') window.appId = quoted;
      else if (request === 'set_min_size' && numbers.length === 2) window.minSize = numbers as [number, number];
    }
  }
  return found;
}
