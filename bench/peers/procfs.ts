// Memory and CPU time of a whole process tree, read from /proc: a browser
// engine works in several processes, and each contestant is charged for all
// of its own.
import { readdir, readFile } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';

interface Stat {
  parent: number;
  state: string;
}

async function readStat(pid: number): Promise<Stat | undefined> {
  const text = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
  if (!text) return undefined;
  // The command name may hold spaces and parentheses; the fields after its last ')' do not.
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return {
    state: fields[0] ?? '?',
    parent: Number(fields[1]),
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

/** What one thread of the tree has done so far, keyed "pid/tid". */
export interface ThreadCounts {
  /** The thread's name, for the per-thread breakdown. */
  name: string;
  /** Time on a CPU, in ns, as the scheduler accounts it (not sampled at clock ticks). */
  cpuNs: number;
  /** Voluntary context switches: each is the thread going to sleep and being woken again. */
  wakeups: number;
}

/**
 * Reads every thread of the tree. /proc/<pid>/stat counts CPU time in whole
 * clock ticks (10 ms) per process, so each process of the tree rounds a
 * window that sees a few tens of ms of idling by up to a tick; the
 * scheduler's own run time (/proc/<pid>/task/<tid>/schedstat) is in ns.
 */
export async function threadCounts(root: number): Promise<Map<string, ThreadCounts>> {
  const counts = new Map<string, ThreadCounts>();
  for (const pid of await processTree(root)) {
    const tids = await readdir(`/proc/${pid}/task`).catch(() => [] as string[]);
    for (const tid of tids) {
      const dir = `/proc/${pid}/task/${tid}`;
      const [schedstat, status] = await Promise.all([
        readFile(`${dir}/schedstat`, 'utf8').catch(() => ''),
        readFile(`${dir}/status`, 'utf8').catch(() => ''),
      ]);
      const switches = /^voluntary_ctxt_switches:\s+(\d+)$/m.exec(status);
      const name = /^Name:\s+(.*)$/m.exec(status);
      if (!schedstat || !switches) continue;
      counts.set(`${pid}/${tid}`, {
        name: name?.[1] ?? '?',
        cpuNs: Number(schedstat.split(' ')[0]),
        wakeups: Number(switches[1]),
      });
    }
  }
  return counts;
}

/**
 * Each thread's growth between two readings. A thread that appeared in
 * between counts whole; one that ended in between is lost, which an idle
 * program should not do anyway.
 */
export function threadCountsBetween(before: Map<string, ThreadCounts>, after: Map<string, ThreadCounts>): Map<string, ThreadCounts> {
  const growth = new Map<string, ThreadCounts>();
  for (const [thread, now] of after) {
    const then = before.get(thread);
    growth.set(thread, { name: now.name, cpuNs: now.cpuNs - (then?.cpuNs ?? 0), wakeups: now.wakeups - (then?.wakeups ?? 0) });
  }
  return growth;
}

/** The sums over all threads, CPU time in ms. */
export function totals(growth: Map<string, ThreadCounts>): { cpuMs: number; wakeups: number } {
  let cpuNs = 0;
  let woken = 0;
  for (const counts of growth.values()) {
    cpuNs += counts.cpuNs;
    woken += counts.wakeups;
  }
  return { cpuMs: cpuNs / 1e6, wakeups: woken };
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
