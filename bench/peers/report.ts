// Medians, side-by-side ratios and the tables printed at the end of a run
// and kept in bench/README.md.
import type { ContestantName } from './contestants';
import type { RunFigures, ScaleFigures } from './measure';
import type { MicroResult } from './micro';

export type Metric = Exclude<keyof RunFigures, 'failures'>;

export interface MetricRow {
  metric: Metric;
  label: string;
  unit: 'ms' | 'MiB' | 'per s' | 'count';
}

/** The figures in the order of the table; every one of them is better lower. */
export const METRIC_ROWS: readonly MetricRow[] = [
  { metric: 'startSignInMs', label: 'Start-up to sign-in painted (fresh profile)', unit: 'ms' },
  { metric: 'startRestoreMs', label: 'Start-up to dashboard painted (saved session)', unit: 'ms' },
  { metric: 'pssSignInKiB', label: 'Memory (PSS, all processes), sign-in shown', unit: 'MiB' },
  { metric: 'pssDashboardKiB', label: 'Memory (PSS, all processes), dashboard after refresh', unit: 'MiB' },
  { metric: 'idleCpuMs', label: 'Idle CPU time, dashboard open', unit: 'ms' },
  { metric: 'idleWakeupsPerS', label: 'Idle wake-ups (all threads), dashboard open', unit: 'per s' },
  { metric: 'pssIdleKiB', label: 'Memory (PSS, all processes), end of the idle window', unit: 'MiB' },
  { metric: 'steadyCpuMs', label: 'Idle CPU time, steady state (later, longer window)', unit: 'ms' },
  { metric: 'steadyWakeupsPerS', label: 'Idle wake-ups (all threads), steady state', unit: 'per s' },
  { metric: 'steadyOwnWakeups', label: "Wake-ups of the program's own threads, steady state (whole window)", unit: 'count' },
  { metric: 'refreshAnswersMs', label: 'Refresh, each call delayed 100 ms: click to last answer', unit: 'ms' },
  { metric: 'refreshDomMs', label: 'Refresh, each call delayed 100 ms: click to busy cleared', unit: 'ms' },
  { metric: 'refreshMs', label: 'Refresh, each call delayed 100 ms: click to next frame', unit: 'ms' },
];

export const PEERS: readonly ContestantName[] = ['minibrowser', 'chromium'];
/** The same peers on the program's Wayland compositor, each with one of its own. */
export const WAYLAND_PEERS: readonly ContestantName[] = ['minibrowser-wayland', 'chromium-wayland'];
/**
 * The engine floor on each desktop: a reference column, not a peer. It only
 * starts (no driver), and no loss is counted against it.
 */
export const REFERENCE: ContestantName = 'engine-floor';
export const WAYLAND_REFERENCE: ContestantName = 'engine-floor-wayland';

const isStartUp = (row: MetricRow): boolean => row.metric.startsWith('start');

export function median(values: readonly number[]): number | undefined {
  if (values.length === 0) return undefined;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}

const valuesOf = (runs: readonly RunFigures[], metric: Metric): number[] =>
  runs.map((run) => run[metric]).filter((value): value is number => typeof value === 'number');

/**
 * The median of the per-run ratios program ÷ peer, over the runs where both
 * have the figure: the two ran back to back, so a ratio shares their noise.
 */
export function sideBySideRatio(program: readonly RunFigures[], peer: readonly RunFigures[], metric: Metric): number | undefined {
  const ratios: number[] = [];
  for (let i = 0; i < Math.min(program.length, peer.length); i++) {
    const a = program[i]?.[metric];
    const b = peer[i]?.[metric];
    if (typeof a === 'number' && typeof b === 'number' && b > 0) ratios.push(a / b);
  }
  return median(ratios);
}

function formatValue(value: number | undefined, unit: MetricRow['unit']): string {
  if (value === undefined) return '–';
  if (unit === 'MiB') return (value / 1024).toFixed(1);
  return unit === 'per s' ? value.toFixed(1) : value.toFixed(0);
}

const formatRatio = (ratio: number | undefined): string => (ratio === undefined ? '–' : `${ratio.toFixed(2)}×`);

export interface SizeRow {
  label: string;
  program: number | undefined;
  minibrowser: number | undefined;
  chromium: number | undefined;
  note?: string;
}

/** The refresh at scale: per size, each contestant's runs, aligned by run. */
export type ScaleRuns = { size: number; runs: Record<ContestantName, ScaleFigures[]> }[];

export interface Report {
  runs: Record<ContestantName, RunFigures[]>;
  labels: Record<ContestantName, string>;
  sizes: SizeRow[];
  micro: MicroResult[];
  scale: ScaleRuns;
}

function kib(bytes: number | undefined): string {
  return bytes === undefined ? '–' : `${(bytes / 1024).toFixed(1)} KiB`;
}

/**
 * The program beside its peers on one desktop (X11 by default), every figure
 * with the ratio to each peer; and beside the reference, where it ran, with
 * the ratio of the start-ups to it.
 */
export function figuresTable(
  report: Report,
  program: ContestantName = 'program',
  peers: readonly ContestantName[] = PEERS,
  reference: ContestantName = REFERENCE,
): string {
  const { runs, labels } = report;
  const shown = runs[reference].length > 0 ? [reference] : [];
  const head = [
    'Figure (lower is better)',
    labels[program],
    ...[...peers, ...shown].map((name) => labels[name]),
    ...[...peers, ...shown].map((name) => `Program ÷ ${labels[name]}`),
  ];
  const lines = [`| ${head.join(' | ')} |`, `|${head.map((_, i) => (i === 0 ? '---' : '---:')).join('|')}|`];
  for (const row of METRIC_ROWS) {
    const cells = [
      `${row.label} (${row.unit})`,
      ...[program, ...peers, ...shown].map((name) => {
        const values = valuesOf(runs[name], row.metric);
        return values.length ? `${formatValue(median(values), row.unit)} (n=${values.length})` : '–';
      }),
      ...peers.map((peer) => formatRatio(sideBySideRatio(runs[program], runs[peer], row.metric))),
      ...shown.map((name) => (isStartUp(row) ? formatRatio(sideBySideRatio(runs[program], runs[name], row.metric)) : '–')),
    ];
    lines.push(`| ${cells.join(' | ')} |`);
  }
  return lines.join('\n');
}

/** The start-up and memory rows of the program on X11 beside the same on Wayland. */
export function desktopsTable(report: Report): string {
  const { runs, labels } = report;
  const rows = METRIC_ROWS.filter((row) => isStartUp(row) || row.metric.startsWith('pss'));
  const head = ['Figure (lower is better)', `${labels.program} on X11`, labels['program-wayland'], 'Wayland ÷ X11'];
  const lines = [`| ${head.join(' | ')} |`, '|---|---:|---:|---:|'];
  for (const row of rows) {
    const cells = (['program', 'program-wayland'] as ContestantName[]).map((name) => {
      const values = valuesOf(runs[name], row.metric);
      return values.length ? `${formatValue(median(values), row.unit)} (n=${values.length})` : '–';
    });
    lines.push(`| ${row.label} (${row.unit}) | ${cells.join(' | ')} | ${formatRatio(sideBySideRatio(runs['program-wayland'], runs.program, row.metric))} |`);
  }
  return lines.join('\n');
}

export function sizesTable(report: Report): string {
  const { labels } = report;
  const head = ['Size', labels.program, labels.minibrowser, labels.chromium, 'Note'];
  const lines = [`| ${head.join(' | ')} |`, '|---|---:|---:|---:|---|'];
  for (const row of report.sizes) {
    lines.push(`| ${row.label} | ${kib(row.program)} | ${kib(row.minibrowser)} | ${kib(row.chromium)} | ${row.note ?? ''} |`);
  }
  return lines.join('\n');
}

/**
 * Plain sentences for every figure where the program does worse than a peer
 * by more than 5 %: on X11 than either peer, on Wayland than the faster of
 * the two in the same run.
 */
export function losses(report: Report): string[] {
  const found: string[] = [];
  for (const row of METRIC_ROWS) {
    for (const peer of PEERS) {
      const ratio = sideBySideRatio(report.runs.program, report.runs[peer], row.metric);
      if (ratio !== undefined && ratio > 1.05) {
        found.push(`${row.label}: the program needs ${ratio.toFixed(2)}× what ${report.labels[peer]} needs.`);
      }
    }
  }
  for (const row of METRIC_ROWS) {
    const of = (name: ContestantName) => report.runs[name].map((run) => run?.[row.metric]);
    const ratio = ratioToFaster(of('program-wayland'), WAYLAND_PEERS.map(of));
    if (ratio !== undefined && ratio > 1.05) {
      found.push(`On Wayland, ${row.label}: the program needs ${ratio.toFixed(2)}× what the faster peer needs.`);
    }
  }
  for (const { size, runs } of report.scale) {
    for (const [label, key] of SCALE_ROWS) {
      const ratio = scaleRatio(runs, key);
      if (ratio !== undefined && ratio > 1.05) {
        found.push(`Refresh at scale, ${size + 2} open errors, ${label}: the program needs ${ratio.toFixed(2)}× what the faster peer needs.`);
      }
    }
  }
  return found;
}

export function failureLines(report: Report): string[] {
  const lines: string[] = [];
  for (const name of Object.keys(report.runs) as ContestantName[]) {
    report.runs[name].forEach((run, i) => {
      for (const failure of run.failures) lines.push(`${report.labels[name]}, run ${i + 1}: ${failure}`);
    });
  }
  for (const { size, runs } of report.scale) {
    for (const name of Object.keys(runs) as ContestantName[]) {
      runs[name].forEach((run, i) => {
        for (const failure of run?.failures ?? []) lines.push(`${report.labels[name]}, ${size} errors, run ${i + 1}: ${failure}`);
      });
    }
  }
  return lines;
}

export function microSection(results: readonly MicroResult[]): string {
  if (results.length === 0) return 'No micro-benchmarks were built.';
  return results
    .map((result) => [`- \`${result.name}\`${result.ok ? '' : ' (failed)'}`, ...result.lines.map((line) => `  - ${line}`)].join('\n'))
    .join('\n');
}

/**
 * The page channel's own round trip (each frame answered at once as the host
 * reads it: no dispatcher, no worker), from the invoke micro-benchmark: the
 * floor under each cache write of the program, which must wait for the one
 * before.
 */
export function channelFloorMicros(micro: readonly MicroResult[]): number | undefined {
  for (const result of micro) {
    for (const line of result.lines) {
      const found = /BM_InvokeWebView\/2\b.*\bp50_us=([\d.,]+)/.exec(line);
      if (found) return Number(found[1]!.replace(/,/g, ''));
    }
  }
  return undefined;
}

type ScaleKey = 'answersMs' | 'busyMs' | 'frameMs';
const SCALE_ROWS: readonly (readonly [string, ScaleKey])[] = [
  ['click to last answer', 'answersMs'],
  ['click to busy cleared', 'busyMs'],
  ['click to next frame', 'frameMs'],
];

/**
 * The median over the runs of the program's figure ÷ the faster peer's in
 * the same run; `own` and each of `peers` are aligned by run.
 */
export function ratioToFaster(own: readonly (number | undefined)[], peers: readonly (readonly (number | undefined)[])[]): number | undefined {
  const ratios: number[] = [];
  own.forEach((value, i) => {
    const theirs = peers.map((runs) => runs[i]).filter((v): v is number => typeof v === 'number' && v > 0);
    if (typeof value === 'number' && theirs.length) ratios.push(value / Math.min(...theirs));
  });
  return median(ratios);
}

function scaleRatio(runs: Record<ContestantName, ScaleFigures[]>, key: ScaleKey): number | undefined {
  const of = (name: ContestantName) => runs[name].map((run) => run?.[key]);
  return ratioToFaster(of('program'), PEERS.map(of));
}

/** The bridge calls of one refresh's cache writes: the status, each connection, each open error. */
export const cacheWritesAt = (openErrors: number): number => 1 + 3 + openErrors;

export function scaleTable(report: Report): string {
  if (report.scale.length === 0) return 'The refresh at scale was not measured (BENCH_SCALES is empty).';
  const { labels } = report;
  const floor = channelFloorMicros(report.micro);
  const head = ['Refresh at scale, backend answering at once (ms, lower is better)', labels.program, ...PEERS.map((peer) => labels[peer]), 'Program ÷ faster peer'];
  const lines = [`| ${head.join(' | ')} |`, `|${head.map((_, i) => (i === 0 ? '---' : '---:')).join('|')}|`];
  const cell = (values: number[]) => (values.length ? `${median(values)!.toFixed(0)} (n=${values.length})` : '–');
  for (const { size, runs } of report.scale) {
    // The demo's own two open errors come on top of the seeded ones.
    const errors = size + 2;
    for (const [label, key] of SCALE_ROWS) {
      const of = (name: ContestantName) => runs[name].map((run) => run?.[key]).filter((v): v is number => typeof v === 'number');
      lines.push(
        `| ${errors} open errors, ${label} | ${cell(of('program'))} | ${PEERS.map((peer) => cell(of(peer))).join(' | ')} | ${formatRatio(scaleRatio(runs, key))} |`,
      );
    }
    for (const [label, key] of [
      ['the program alone: as many bridge calls of `select 1`', 'bridgeSelectMs'],
      ['the program alone: as many error upserts through the bridge', 'bridgeUpsertMs'],
    ] as const) {
      const values = runs.program.map((run) => run?.[key]).filter((v): v is number => typeof v === 'number');
      lines.push(`| ${errors} open errors, ${label} | ${cell(values)} | – | – | – |`);
    }
    const floorMs = floor === undefined ? undefined : (cacheWritesAt(errors) * floor) / 1000;
    lines.push(
      `| ${errors} open errors, floor: ${cacheWritesAt(errors)} cache writes × the page channel's round trip answered at once (${floor === undefined ? '–' : `${floor.toFixed(0)} µs`}) | ${floorMs === undefined ? '–' : floorMs.toFixed(0)} | – | – | – |`,
    );
  }
  return lines.join('\n');
}

