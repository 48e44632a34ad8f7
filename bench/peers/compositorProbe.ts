// When a screen is painted on a Wayland desktop, where there is no
// framebuffer file to watch: the paint is dated by the compositor's protocol
// log, at the last surface commit of the contestant's window, once a
// screenshot taken after that commit shows the screen's colours (a painted
// screen that does not change commits nothing more). The date comes from the log, to the
// millisecond; the screenshot only confirms which frame it was.
import { execFile } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import type { Compositor } from '../../tests/support/desktop';
import type { Signature } from './screen';

const run = promisify(execFile);

/** How many pixels of a PNG have each of the colours named in `signature`. */
async function colourCounts(png: Buffer, signature: Signature): Promise<Map<string, number>> {
  const child = run('/usr/bin/convert', ['png:-', '-depth', '8', 'rgb:-'], { encoding: 'buffer', maxBuffer: 1 << 26 });
  child.child.stdin?.end(png);
  const raw = (await child).stdout;
  const wanted = new Map<number, string>();
  for (const [rgb] of [...signature.need, ...signature.none]) wanted.set(parseInt(rgb, 16), rgb);
  const counts = new Map<string, number>([...wanted.values()].map((rgb) => [rgb, 0]));
  for (let i = 0; i + 2 < raw.length; i += 3) {
    const name = wanted.get((raw[i]! << 16) | (raw[i + 1]! << 8) | raw[i + 2]!);
    if (name !== undefined) counts.set(name, counts.get(name)! + 1);
  }
  return counts;
}

function matches(counts: Map<string, number>, signature: Signature): boolean {
  return (
    signature.need.every(([rgb, min]) => (counts.get(rgb) ?? 0) >= min) &&
    signature.none.every(([rgb, max]) => (counts.get(rgb) ?? 0) <= max)
  );
}

const LINE = /^\[(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d{3})\]\[proto\] client (0x[0-9a-f]+) rq (\w+)@\d+\.(\w+)\((.*)\)$/;

/**
 * The wall-clock times (ms since the epoch) of the surface commits of the
 * clients that titled a window `title` at any time (a browser's window carries
 * the address until the page names it). Every surface of such a client
 * counts; a client with no window of its own (a browser's helper process,
 * the screenshooter) shows nothing, and the desktop's own clients (its
 * panel clock) carry no such title.
 */
export function commitTimes(log: string, title: string): number[] {
  const clients = new Set<string>();
  const commits: { client: string; at: number }[] = [];
  for (const line of log.split('\n')) {
    const match = LINE.exec(line);
    if (!match) continue;
    const [, day, time, client, iface, request, args] = match as unknown as string[];
    if (iface === 'xdg_toplevel' && request === 'set_title' && args === JSON.stringify(title)) clients.add(client!);
    // The compositor logs local time.
    if (iface === 'wl_surface' && request === 'commit') commits.push({ client: client!, at: new Date(`${day}T${time}`).getTime() });
  }
  return commits.filter((commit) => clients.has(commit.client)).map((commit) => commit.at);
}

/** How long the window must have committed nothing before its picture is checked. */
const QUIET_MS = 300;

/** Where the compositor's log ends now: a probe armed here reads only what comes after. */
export async function logMark(compositor: Compositor): Promise<number> {
  return (await compositor.log()).length;
}

/**
 * Waits until the compositor shows `signature` and answers when the window
 * titled `title` committed the frame that painted it (ms since the epoch),
 * reading the log from `mark` on (the windows of earlier starts in the same
 * home are gone, and a picture checked for their last commit would be taken
 * while the new start runs).
 * A screenshot costs the compositor and this process far more than a scan of
 * a framebuffer file, enough to slow the start it measures on a small
 * machine; so one is taken only when the window has gone quiet after a new
 * commit, and the log dates the commit.
 */
export async function compositorPaintTime(
  compositor: Compositor,
  signature: Signature,
  title: string,
  timeoutMs: number,
  mark = 0,
): Promise<number> {
  const deadline = Date.now() + timeoutMs;
  const lastCommit = async () => commitTimes((await compositor.log()).slice(mark), title).at(-1);
  let checked: number | undefined;
  while (Date.now() < deadline) {
    const last = await lastCommit();
    if (last !== undefined && last !== checked && Date.now() - last >= QUIET_MS) {
      checked = last;
      const shot = await compositor.screenshot().catch(() => undefined);
      // A commit while the picture was taken: look again once that one is quiet.
      const still = (await lastCommit()) === last;
      if (shot && still && matches(await colourCounts(shot, signature), signature)) return last;
    }
    await sleep(50);
  }
  throw new Error(`${signature.what} was not painted within ${timeoutMs} ms`);
}
