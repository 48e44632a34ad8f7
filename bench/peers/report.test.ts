import { describe, expect, it } from 'vitest';
import { CONTESTANT_NAMES, type ContestantName } from './contestants';
import type { RunFigures } from './measure';
import { channelFloorMicros, figuresTable, losses, type Report } from './report';

function report(startSignInMs: Partial<Record<ContestantName, (number | undefined)[]>>): Report {
  const runs = Object.fromEntries(
    CONTESTANT_NAMES.map((name) => [name, (startSignInMs[name] ?? []).map((ms): RunFigures => (ms === undefined ? { failures: ['x'] } : { startSignInMs: ms, failures: [] }))]),
  ) as Record<ContestantName, RunFigures[]>;
  const labels = Object.fromEntries(CONTESTANT_NAMES.map((name) => [name, name])) as Record<ContestantName, string>;
  return { runs, labels, sizes: [], micro: [], scale: [] };
}

describe('losses on Wayland', () => {
  // Start-up to sign-in in ms, run by run; each run's ratio is to the faster peer of that run.
  it.each([
    // Against either peer alone the median ratio would be 1.10× or 0.47×.
    ['behind whichever peer was faster in each run', [1100, 1500, 1400], [1000, 3000, 1000], [3000, 1000, 3000], '1.40×'],
    ['a peer that failed a run leaves the other as the faster', [1300, 1100], [undefined, 2000], [1000, 1000], '1.20×'],
    ['ahead of the faster peer', [900, 900], [1000, 1000], [1200, 950], undefined],
    ['within 5 % of the faster peer', [1040, 1040], [1000, 1000], [1500, 1500], undefined],
  ] as const)('%s', (_, program, minibrowser, chromium, ratio) => {
    const found = losses(
      report({ 'program-wayland': [...program], 'minibrowser-wayland': [...minibrowser], 'chromium-wayland': [...chromium] }),
    ).filter((line) => line.startsWith('On Wayland'));
    expect(found).toEqual(ratio === undefined ? [] : [`On Wayland, Start-up to sign-in painted (fresh profile): the program needs ${ratio} what the faster peer needs.`]);
  });
});

describe('the page channel floor of the refresh at scale', () => {
  it.each([
    ['its own p50, not the script message floor beside it', 'BM_InvokeWebView/2/iterations:20/manual_time: 79.6 us real, 20,255 us CPU, floor_p50_us=175, max_us=3,866, p50_us=63.9, p99_us=387', 63.9],
    ['a figure written with a thousands separator', 'BM_InvokeWebView/2/iterations:20/manual_time: 1,300 us real, floor_p50_us=175, p50_us=1,259', 1259],
    ['only the channel answered at once counts', 'BM_InvokeWebView/1/iterations:20/manual_time: 115 us real, floor_p50_us=173, p50_us=89.1', undefined],
  ])('reads %s', (_, line, floor) => {
    expect(channelFloorMicros([{ name: 'invoke-bench', ok: true, lines: [line] }])).toBe(floor);
  });
});

describe('the engine floor beside the program', () => {
  // Two runs; the program and the floor start back to back in each.
  const runs: Partial<Record<ContestantName, RunFigures[]>> = {
    program: [
      { startSignInMs: 900, pssSignInKiB: 200 * 1024, failures: [] },
      { startSignInMs: 1500, pssSignInKiB: 220 * 1024, failures: [] },
    ],
    minibrowser: [
      { startSignInMs: 1000, failures: [] },
      { startSignInMs: 1000, failures: [] },
    ],
    'engine-floor': [
      { startSignInMs: 600, pssSignInKiB: 150 * 1024, failures: [] },
      { startSignInMs: 500, pssSignInKiB: 150 * 1024, failures: [] },
    ],
  };
  const withRuns = (names: ContestantName[]): Report => {
    const base = report({});
    for (const name of names) base.runs[name] = runs[name]!;
    return base;
  };
  const row = (table: string, label: string) => table.split('\n').find((line) => line.startsWith(`| ${label}`))?.split(' | ');

  it('is a column of its own with the start-up ratio of the same runs, and no ratio for memory', () => {
    const table = figuresTable(withRuns(['program', 'minibrowser', 'engine-floor']));
    expect(row(table, 'Figure')).toEqual(['| Figure (lower is better)', 'program', 'minibrowser', 'chromium', 'engine-floor', 'Program ÷ minibrowser', 'Program ÷ chromium', 'Program ÷ engine-floor |']);
    // Per-run ratios 1.5× and 3×, not the ratio of the medians (1200 ÷ 550).
    expect(row(table, 'Start-up to sign-in')?.slice(1)).toEqual(['1200 (n=2)', '1000 (n=2)', '–', '550 (n=2)', '1.20×', '–', '2.25× |']);
    expect(row(table, 'Memory (PSS, all processes), sign-in')?.slice(1)).toEqual(['210.0 (n=2)', '–', '–', '150.0 (n=2)', '–', '–', '– |']);
  });

  it('is left out where it did not run, and never counts as a loss', () => {
    expect(figuresTable(withRuns(['program', 'minibrowser']))).not.toContain('engine-floor');
    expect(losses(withRuns(['program', 'minibrowser', 'engine-floor']))).toEqual([
      'Start-up to sign-in painted (fresh profile): the program needs 1.20× what minibrowser needs.',
    ]);
  });
});
