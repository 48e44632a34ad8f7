// Memory and CPU time of a whole process tree, read from /proc: a browser
// engine works in several processes, and each contestant is charged for all
// of its own.
import { execFileSync } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';

const clockTicksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

/** CPU time figures are whole clock ticks: this is their resolution in ms. */
export const CPU_TICK_MS = 1000 / clockTicksPerSecond;

interface Stat {
  parent: number;
  state: string;
  /** User plus system time, in clock ticks, of every thread the process ever had. */
  ticks: number;
}

async function readStat(pid: number): Promise<Stat | undefined> {
  const text = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
  if (!text) return undefined;
  // The command name may hold spaces and parentheses; the fields after its last ')' do not.
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return {
    state: fields[0] ?? '?',
    parent: Number(fields[1]),
    ticks: Number(fields[11]) + Number(fields[12]),
  };
}

async function allStats(): Promise<Map<number, Stat>> {
  const stats = new Map<number, Stat>();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readStat(Number(entry));
    if (stat) stats.set(Number(entry), stat);
  }
  return stats;
}

/** `root` and all its living descendants. */
export async function processTree(root: number): Promise<number[]> {
  const stats = await allStats();
  const children = new Map<number, number[]>();
  for (const [pid, stat] of stats) {
    if (stat.state === 'Z' || stat.state === 'X') continue;
    children.set(stat.parent, [...(children.get(stat.parent) ?? []), pid]);
  }
  const tree: number[] = [];
  const queue = stats.has(root) ? [root] : [];
  while (queue.length > 0) {
    const pid = queue.shift()!;
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

/** Total proportional set size of the processes, in KiB. */
export async function totalPssKiB(pids: readonly number[]): Promise<number> {
  let total = 0;
  for (const pid of pids) {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
    const match = /^Pss:\s+(\d+) kB$/m.exec(rollup);
    if (match) total += Number(match[1]);
  }
  return total;
}

/** CPU ticks used so far by each process of the tree. */
export async function cpuTicks(root: number): Promise<Map<number, number>> {
  const ticks = new Map<number, number>();
  for (const pid of await processTree(root)) {
    const stat = await readStat(pid);
    if (stat) ticks.set(pid, stat.ticks);
  }
  return ticks;
}

/**
 * CPU time in ms that the tree used between two readings. A process that
 * appeared in between counts whole; one that ended in between is lost, which
 * an idle program should not do anyway.
 */
export function cpuMsBetween(before: Map<number, number>, after: Map<number, number>): number {
  let ticks = 0;
  for (const [pid, now] of after) ticks += now - (before.get(pid) ?? 0);
  return ticks * CPU_TICK_MS;
}

/**
 * Voluntary context switches so far of every thread of the tree, keyed
 * "pid/tid": each is a thread that went to sleep and was woken again, so
 * their growth over a window counts wake-ups.
 */
export async function wakeups(root: number): Promise<Map<string, number>> {
  const counts = new Map<string, number>();
  for (const pid of await processTree(root)) {
    const tids = await readdir(`/proc/${pid}/task`).catch(() => [] as string[]);
    for (const tid of tids) {
      const status = await readFile(`/proc/${pid}/task/${tid}/status`, 'utf8').catch(() => '');
      const match = /^voluntary_ctxt_switches:\s+(\d+)$/m.exec(status);
      if (match) counts.set(`${pid}/${tid}`, Number(match[1]));
    }
  }
  return counts;
}

/** Wake-ups between two readings; like cpuMsBetween, a thread that ended in between is lost. */
export function wakeupsBetween(before: Map<string, number>, after: Map<string, number>): number {
  let total = 0;
  for (const [thread, now] of after) total += now - (before.get(thread) ?? 0);
  return total;
}

/** Waits until none of `pids` runs any more, killing what is left after `graceMs`. */
export async function awaitGone(pids: readonly number[], graceMs = 8000): Promise<void> {
  const deadline = Date.now() + graceMs;
  for (;;) {
    const living: number[] = [];
    for (const pid of pids) {
      const stat = await readStat(pid);
      if (stat && stat.state !== 'Z' && stat.state !== 'X') living.push(pid);
    }
    if (living.length === 0) return;
    if (Date.now() > deadline) {
      for (const pid of living) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Ended meanwhile.
        }
      }
      return;
    }
    await sleep(50);
  }
}
