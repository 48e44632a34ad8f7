// An operator's session on the desktop that CTest picked (X11 or Wayland, at
// 100 or 200 %): the window as that desktop sees it (logical size, minimum,
// app id, icon, drawing scale) and the console working through its bridge,
// from sign-in to a restart into the dashboard.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { access, constants, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { cacheContents } from '../../support/cache';
import { desktopFromEnvironment, desktopTag, toplevelsInLog, type Desktop } from '../../support/desktop';
import { waitFor } from '../../support/processes';
import { helperProcesses, type ConsoleWindow } from '../../support/program';
import { openScenario, type Scenario } from '../../support/scenario';
import {
  clickButton,
  onScreen,
  screenshot,
  takeScreenshot,
  typeInto,
  waitForIdleDashboard,
  waitForView,
} from '../../support/screens';
import type { Session } from '../../support/webdriver';

const run = promisify(execFile);
const desktop = desktopFromEnvironment();
const tag = desktopTag(desktop);
const APP_ID = 'com.varnholt.desktop';

interface PageGeometry {
  width: number;
  height: number;
  ratio: number;
}

const pageGeometry = (session: Session) =>
  session.execute<PageGeometry>('return { width: innerWidth, height: innerHeight, ratio: devicePixelRatio };');

/** Whether this user could draw with a GPU: a render node it may open for reading and writing. */
async function gpuRenderNodeUsable(): Promise<boolean> {
  const nodes = (await readdir('/dev/dri').catch(() => [])).filter((name) => name.startsWith('renderD'));
  for (const node of nodes) {
    if (await access(join('/dev/dri', node), constants.R_OK | constants.W_OK).then(() => true, () => false)) return true;
  }
  return false;
}

/** The program's main window as the X server shows it. */
async function x11Window(pid: number): Promise<{ width: number; height: number; wmClass: string; icons: string[] }> {
  return waitFor('the window on the X server', async () => {
    const { stdout: tree } = await run('xwininfo', ['-root', '-tree']);
    for (const id of [...tree.matchAll(/^\s+(0x[0-9a-f]+) "Varnholt":/gm)].map((m) => m[1]!)) {
      const { stdout: props } = await run('xprop', ['-id', id, '_NET_WM_PID', 'WM_CLASS', '_NET_WM_ICON']);
      if (!new RegExp(`_NET_WM_PID\\(CARDINAL\\) = ${pid}\\b`).test(props)) continue;
      const { stdout: info } = await run('xwininfo', ['-id', id]);
      const number = (name: string) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(info)?.[1]);
      return {
        width: number('Width'),
        height: number('Height'),
        wmClass: /WM_CLASS\(STRING\) = (.*)/.exec(props)?.[1] ?? '',
        icons: [...props.matchAll(/Icon \((\d+ x \d+)\)/g)].map((m) => m[1]!),
      };
    }
    return undefined;
  }, 30_000);
}

/**
 * How much of an image is detail finer than two pixels: the difference (RMSE,
 * 0 to 1) between the image and itself halved and doubled again. A picture
 * drawn at half the size and scaled up has little of it.
 */
async function fineDetail(dir: string, picture: string): Promise<number> {
  const blurred = join(dir, 'blurred.png');
  await run('/usr/bin/convert', [picture, '-colorspace', 'Gray', '-scale', '50%', '-scale', '200%', blurred]);
  const result = await run('/usr/bin/compare', ['-metric', 'RMSE', '-colorspace', 'Gray', picture, blurred, 'null:']).catch(
    (failure: { stderr?: string }) => ({ stderr: failure.stderr ?? '' }),
  );
  const normalised = /\(([\d.e-]+)\)/.exec(result.stderr)?.[1];
  if (normalised === undefined) throw new Error(`compare said: ${result.stderr}`);
  return Number(normalised);
}

async function imageSize(picture: string): Promise<[number, number]> {
  const { stdout } = await run('/usr/bin/identify', ['-format', '%w %h', picture]);
  const [width, height] = stdout.trim().split(' ').map(Number);
  return [width!, height!];
}

/** The sign-in screen as a fresh start on `on` draws it, as PNG. */
async function signInPicture(on: Desktop): Promise<Buffer> {
  const scenario = await openScenario(`desktop-${desktopTag(on)}-reference`, { desktop: on });
  try {
    const window = await scenario.open();
    await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    return await takeScreenshot(window.session);
  } finally {
    await scenario.dispose();
  }
}

describe(`a session on ${tag}`, () => {
  let scenario: Scenario;
  let window: ConsoleWindow;
  let signIn: Buffer;
  let reference: Buffer | undefined;

  beforeAll(async () => {
    // At 200 %, first the same screen at 100 % to compare with (one backend
    // at a time: they share the port the program calls).
    if (desktop.scale === 2) reference = await signInPicture({ kind: desktop.kind, scale: 1 });
    scenario = await openScenario(`desktop-${tag}`);
  });
  afterAll(async () => {
    await scenario?.dispose();
  });

  it('opens at 1200 x 780 logical pixels with its minimum, app id and icon, drawn at the desktop scale', async () => {
    window = await scenario.open();
    await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    expect(await pageGeometry(window.session)).toEqual({ width: 1200, height: 780, ratio: desktop.scale });
    signIn = await takeScreenshot(window.session);
    await screenshot(window.session, `${tag}-01-sign-in`);

    // The web view draws without the DMA-BUF renderer on X11, and on
    // Wayland unless a GPU can draw; its web process inherits the program's
    // setting.
    const [web] = await helperProcesses(window.pid, 'WebKitWebProces');
    const environ = (await readFile(`/proc/${web}/environ`, 'utf8')).split('\0');
    expect(environ.includes('WEBKIT_DISABLE_DMABUF_RENDERER=1')).toBe(desktop.kind === 'x11' || !(await gpuRenderNodeUsable()));

    if (desktop.kind === 'wayland') {
      // What the window told the compositor. Its frame is drawn by the
      // program (a title bar above the page), so the window is taller than
      // the page by that bar, and so is its minimum.
      const compositor = scenario.home.compositor!;
      const mine = await waitFor('the window on the compositor', async () => {
        const windows = toplevelsInLog(await compositor.log()).filter((w) => w.title === 'Varnholt');
        const last = windows.at(-1);
        return last?.geometry && last.minSize && last.bufferSize ? last : undefined;
      });
      expect(mine.appId).toBe(APP_ID);
      const [, , width, height] = mine.geometry!;
      const titleBar = height - 780;
      expect(width).toBe(1200);
      expect(titleBar).toBeGreaterThanOrEqual(0);
      expect(titleBar).toBeLessThan(100);
      expect(mine.minSize).toEqual([980, 720 + titleBar]);
      expect(mine.bufferScale).toBe(desktop.scale);
      // The buffer holds the window and its shadow, in device pixels.
      const [bufferWidth, bufferHeight] = mine.bufferSize!;
      expect(bufferWidth).toBeGreaterThanOrEqual(1200 * desktop.scale);
      expect(bufferHeight).toBeGreaterThanOrEqual((780 + titleBar) * desktop.scale);
      expect(bufferWidth % desktop.scale).toBe(0);
    } else {
      const x = await x11Window(window.pid);
      expect([x.width, x.height]).toEqual([1200 * desktop.scale, 780 * desktop.scale]);
      expect(x.wmClass).toBe(`"${APP_ID}", "${APP_ID}"`);
      // Every size of the icon, so the desktop picks the one its scale needs.
      expect(x.icons).toEqual(expect.arrayContaining(['32 x 32', '64 x 64']));
    }
  });

  it('signs in and refreshes through the bridge', async () => {
    await typeInto(window.session, 0, 'admin@example.com');
    await clickButton(window.session, 'Sign in');
    await waitForIdleDashboard(window.session);
    const before = scenario.backend.requests.length;
    await clickButton(window.session, 'Refresh');
    await waitFor('the refresh to reach the backend', () =>
      scenario.backend.requests.slice(before).some((r) => r.path === '/api/sync/errors') ? true : undefined,
    );
    const dashboard = await waitForIdleDashboard(window.session);
    expect(dashboard.connections).toHaveLength(3);
    // The cache was written through the bridge.
    expect((await cacheContents(scenario.home.databasePath)).session).toHaveLength(1);
    await screenshot(window.session, `${tag}-02-refreshed-dashboard`);
  });

  it('a restart comes back to the dashboard, and signing out returns to the sign-in screen', async () => {
    await window.close();
    window = await scenario.open();
    const restored = await waitForView(window.session, 'the restored dashboard', (v) => v.screen === 'dashboard' && v.connections.length > 0);
    expect(restored.operator).toBe('admin@example.com');
    expect(await pageGeometry(window.session)).toEqual({ width: 1200, height: 780, ratio: desktop.scale });
    await screenshot(window.session, `${tag}-03-restart-dashboard`);
    await clickButton(window.session, 'Sign out');
    await waitForView(window.session, 'the sign-in screen', onScreen('sign-in'));
    expect((await cacheContents(scenario.home.databasePath)).session).toEqual([]);
    await screenshot(window.session, `${tag}-04-signed-out`);
  });

  it.runIf(desktop.scale === 2)('draws text and images at the device scale, not a 100 % picture scaled up', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'varnholt-scale-'));
    try {
      const sharp = join(dir, 'sharp.png');
      const hundred = join(dir, 'reference.png');
      const upscaled = join(dir, 'upscaled.png');
      await writeFile(sharp, signIn);
      await writeFile(hundred, reference!);
      expect(await imageSize(hundred)).toEqual([1200, 780]);
      expect(await imageSize(sharp)).toEqual([2400, 1560]);
      // What a 100 % drawing looks like on this screen: the same page scaled up.
      await run('/usr/bin/convert', [hundred, '-resize', '200%', upscaled]);
      const drawn = await fineDetail(dir, sharp);
      const scaledUp = await fineDetail(dir, upscaled);
      // Measured here: about 2× (0.021 against 0.010; a nearest-neighbour
      // upscale has 0.003).
      expect(drawn, `fine detail: drawn ${drawn}, scaled up ${scaledUp}`).toBeGreaterThan(1.5 * scaledUp);
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });
});
