// The side-by-side benchmark: the program against MiniBrowser and Chromium,
// on X11 and on Wayland, the same built console and the same development
// backend, run after run in alternating order; then the sizes and the
// micro-benchmarks. Prints the
// tables and keeps them in bench/README.md. See bench/README.md for the
// settings (environment variables) and what each figure means.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { availableParallelism, cpus, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startDevBackend } from '../../tests/support/processes';
import {
  CHROMIUM_BINARY,
  CONTESTANT_NAMES,
  MINIBROWSER,
  chromiumContestant,
  engineFloorContestant,
  miniBrowserContestant,
  missingFor,
  programContestant,
  type Contestant,
  type ContestantName,
} from './contestants';
import { measureRun, measureScale, warmUp, type RunFigures, type ScaleFigures, type Settings } from './measure';
import { runMicroBenchmarks, type MicroResult } from './micro';
import {
  cacheWritesAt,
  desktopsTable,
  failureLines,
  figuresTable,
  losses,
  microSection,
  PEERS,
  REFERENCE,
  scaleTable,
  sizesTable,
  WAYLAND_PEERS,
  WAYLAND_REFERENCE,
  type Report,
  type ScaleRuns,
  type SizeRow,
} from './report';
import { PROBE_INTERVAL_MS, startScreen, type VirtualScreen } from './screen';
import { startApiPassThrough, startContentServer, stopServer, type ContentServer } from './servers';
import { contentTableSize, engineLibraries, scriptModuleSize, strippedSize } from './sizes';

const repository = resolve(import.meta.dirname, '../..');
const readmePath = join(repository, 'bench', 'README.md');
const BEGIN = '<!-- latest-figures:begin -->';
const END = '<!-- latest-figures:end -->';

function numberSetting(name: string, fallback: number, min: number): number {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const value = Number(text);
  if (!Number.isFinite(value) || value < min) throw new Error(`${name} must be a number of at least ${min}, not '${text}'`);
  return value;
}

function contestantNames(text: string | undefined): ContestantName[] | undefined {
  if (text === undefined || text.trim() === '') return undefined;
  const names = text.split(',').map((name) => name.trim());
  const unknown = names.filter((name) => !(CONTESTANT_NAMES as readonly string[]).includes(name));
  if (unknown.length) throw new Error(`BENCH_CONTESTANTS names ${unknown.join(', ')}; the contestants are ${CONTESTANT_NAMES.join(', ')}`);
  return names as ContestantName[];
}

const config = {
  runs: numberSetting('BENCH_RUNS', 10, 0),
  idleSeconds: numberSetting('BENCH_IDLE_SECONDS', 30, 1),
  settleMs: numberSetting('BENCH_SETTLE_MS', 2000, 0),
  idleAfterMs: numberSetting('BENCH_IDLE_AFTER_MS', 10000, 0),
  refreshesPerRun: numberSetting('BENCH_REFRESHES', 3, 1),
  buildDir: resolve(repository, process.env['BENCH_BUILD_DIR'] ?? 'build/bench'),
  writeReadme: process.env['BENCH_README'] !== '0',
  micro: process.env['BENCH_MICRO'] !== '0',
  // The smoke test's mode: a step that failed fails the run.
  strict: process.env['BENCH_STRICT'] === '1',
  only: contestantNames(process.env['BENCH_CONTESTANTS']),
  threadBreakdown: process.env['BENCH_THREADS'] === '1',
  // Open errors (and as many more recent jobs) of the refresh at scale; "" for none.
  scales: (process.env['BENCH_SCALES'] ?? '1000,5000')
    .split(',')
    .filter((text) => text.trim() !== '')
    .map((text) => {
      const size = Number(text);
      if (!Number.isInteger(size) || size < 1) throw new Error(`BENCH_SCALES must list whole numbers, not '${text}'`);
      return size;
    }),
  scaleRuns: numberSetting('BENCH_SCALE_RUNS', 3, 1),
  steadyAfterMs: numberSetting('BENCH_STEADY_AFTER_MS', 60000, 0),
  steadySeconds: numberSetting('BENCH_STEADY_SECONDS', 30, 0),
};

async function compiledSetting(buildDir: string, name: string): Promise<string> {
  const cache = await readFile(join(buildDir, 'CMakeCache.txt'), 'utf8');
  const match = new RegExp(`^${name}:STRING=(.*)$`, 'm').exec(cache);
  if (!match) throw new Error(`no ${name} in ${buildDir}/CMakeCache.txt`);
  return match[1]!.trim();
}

function required(path: string, what: string): string {
  if (!existsSync(path)) throw new Error(`${what} is missing at ${path}; scripts/bench.sh builds it`);
  return path;
}

function quiet(command: string, args: string[]): string {
  try {
    return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return 'unknown';
  }
}

function machineLines(loadAtStart: number[]): string[] {
  const loadAtEnd = loadavg();
  const format = (load: number[]) => load.map((value) => value.toFixed(2)).join(', ');
  return [
    `- CPU: ${cpus()[0]?.model ?? 'unknown'}; \`nproc\`: ${availableParallelism()}`,
    `- Memory (\`free -h\`):`,
    '',
    '  ```',
    ...quiet('free', ['-h']).split('\n').map((line) => `  ${line}`),
    '  ```',
    '',
    `- Load average (1, 5, 15 min) at the start: ${format(loadAtStart)}; at the end: ${format(loadAtEnd)}`,
    `- WebKitGTK ${quiet('pkg-config', ['--modversion', 'webkit2gtk-4.1'])}; ${quiet(CHROMIUM_BINARY, ['--version'])}; ${quiet('uname', ['-sr'])}`,
    `- Commit: ${quiet('git', ['-C', repository, 'rev-parse', '--short', 'HEAD'])}, ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC`,
  ];
}

function sizeRows(contentDir: string): SizeRow[] {
  const table = contentTableSize(join(config.buildDir, 'host', 'content', 'EmbeddedContent.cpp'));
  const script = scriptModuleSize(contentDir);
  const programPath = join(config.buildDir, 'bin', 'varnholt');
  const engine = engineLibraries(programPath, /lib(webkit2gtk|javascriptcoregtk)-4\.1\.so/);
  const engineBytes = engine.reduce((sum, lib) => sum + lib.bytes, 0);
  return [
    {
      label: 'Executable, stripped',
      program: strippedSize(programPath),
      minibrowser: strippedSize(MINIBROWSER),
      chromium: existsSync(CHROMIUM_BINARY) ? strippedSize(CHROMIUM_BINARY) : undefined,
      note: `the program and MiniBrowser both load the system's WebKitGTK (${(engineBytes / 1024 / 1024).toFixed(1)} MiB of shared libraries), Chromium carries its engine in its executable`,
    },
    {
      label: `Content table, stored (${table.entries} entries, Brotli)`,
      program: table.storedBytes,
      minibrowser: undefined,
      chromium: undefined,
      note: 'the peers read the same files plain from the loopback server',
    },
    { label: 'Content table, plain', program: table.plainBytes, minibrowser: table.plainBytes, chromium: table.plainBytes },
    {
      label: `Script module, plain (${script.name})`,
      program: script.plainBytes,
      minibrowser: script.plainBytes,
      chromium: script.plainBytes,
    },
    { label: 'Script module, Brotli (quality 11)', program: script.brotliBytes, minibrowser: undefined, chromium: undefined },
  ];
}

function commandLine(): string {
  const overrides = ['BENCH_RUNS', 'BENCH_IDLE_SECONDS', 'BENCH_SETTLE_MS', 'BENCH_IDLE_AFTER_MS', 'BENCH_REFRESHES', 'BENCH_CONTESTANTS', 'BENCH_MICRO', 'BENCH_THREADS', 'BENCH_SCALES', 'BENCH_SCALE_RUNS', 'BENCH_STEADY_AFTER_MS', 'BENCH_STEADY_SECONDS']
    .filter((name) => process.env[name] !== undefined && process.env[name] !== '')
    .map((name) => `${name}=${process.env[name]}`);
  return [...overrides, 'make bench'].join(' ');
}

function latestSection(report: Report, machine: string[], micro: readonly MicroResult[]): string {
  const lost = losses(report);
  const failed = failureLines(report);
  // A table none of whose contestants ran (BENCH_CONTESTANTS) is left out.
  const ran = (...names: ContestantName[]) => names.some((name) => report.runs[name].length > 0);
  const x11 = ran('program', ...PEERS, REFERENCE);
  const wayland = ran('program-wayland', ...WAYLAND_PEERS, WAYLAND_REFERENCE);
  return [
    BEGIN,
    `Produced by \`${commandLine()}\`: ${config.runs} runs of each contestant, alternating; memory read ${config.settleMs / 1000} s after the paint, a ${config.idleSeconds} s idle window from ${Math.max(config.idleAfterMs, config.settleMs) / 1000} s after it${config.steadySeconds > 0 ? ` and a steady-state one of ${config.steadySeconds} s from ${config.steadyAfterMs / 1000} s after it` : ''}; the refresh at scale ${config.scales.length ? `with ${config.scales.join(' and ')} seeded open errors, ${config.scaleRuns} runs` : 'not measured'}.`,
    '',
    ...machine,
    '',
    ...(x11 ? [figuresTable(report), ''] : []),
    scaleTable(report),
    '',
    'Medians over the runs, with the number of runs that gave the figure. A ratio is the median of the per-run ratios (program and peer measured back to back); below 1 the program is ahead.',
    ...(ran(REFERENCE, WAYLAND_REFERENCE)
      ? [
          '',
          "The engine floor is a reference, not a peer: the same web engine with the program's engine settings opening the same page and nothing else (see \"The engine floor\"). It only starts (no driver): its start-up and memory rows have figures, the others none; program ÷ engine floor is the start-up of the program over the engine's own.",
        ]
      : []),
    '',
    ...(wayland
      ? [
          'On Wayland: each contestant on a headless weston of its own (pixman renderer, no GPU, so the program draws without the DMA-BUF renderer as on X11); start-up is dated by the compositor (see "What each figure means").',
          '',
          figuresTable(report, 'program-wayland', WAYLAND_PEERS, WAYLAND_REFERENCE),
          '',
        ]
      : []),
    ...(ran('program') && ran('program-wayland')
      ? [
          'The program on both desktops: on X11 (Xvfb and Openbox) and on Wayland (as above).',
          '',
          desktopsTable(report),
          '',
        ]
      : []),
    '**Where the program loses** (more than 5 % behind a peer):',
    '',
    ...(lost.length ? lost.map((line) => `- ${line}`) : ['- nowhere in this run.']),
    '',
    ...(failed.length ? ['Failed steps (their figures are missing from the medians):', '', ...failed.map((line) => `- ${line}`), ''] : []),
    sizesTable(report),
    '',
    'Micro-benchmarks (Google Benchmark: real and CPU time per iteration):',
    '',
    microSection(micro),
    END,
  ].join('\n');
}

async function updateReadme(section: string): Promise<void> {
  const text = await readFile(readmePath, 'utf8').catch(() => '');
  const begin = text.indexOf(BEGIN);
  const end = text.indexOf(END);
  const updated =
    begin >= 0 && end > begin ? text.slice(0, begin) + section + text.slice(end + END.length) : `${text.trimEnd()}\n\n${section}\n`;
  await writeFile(readmePath, updated);
}

function restoreCallerNodeEnv(): void {
  const caller = process.env['VARNHOLT_BENCH_CALLER_NODE_ENV'];
  if (caller === undefined) return;
  if (caller === '') delete process.env['NODE_ENV'];
  else process.env['NODE_ENV'] = caller;
  delete process.env['VARNHOLT_BENCH_CALLER_NODE_ENV'];
}

async function main(): Promise<void> {
  restoreCallerNodeEnv();
  const loadAtStart = loadavg();
  const programPath = required(join(config.buildDir, 'bin', 'varnholt'), 'The program');
  const devbackend = required(join(config.buildDir, 'bin', 'varnholt-devbackend'), 'The development backend');
  const probePath = required(join(config.buildDir, 'bin', 'paint-probe'), 'The paint probe');
  const contentDir = required(join(config.buildDir, 'content'), "The build's console content");
  const apiBaseUrl = new URL(await compiledSetting(config.buildDir, 'VARNHOLT_API_BASE_URL'));
  if (apiBaseUrl.protocol !== 'http:' || apiBaseUrl.hostname !== '127.0.0.1' || !apiBaseUrl.port) {
    throw new Error(`the bench build must call a loopback port (it calls ${apiBaseUrl.href}); scripts/bench.sh sets it`);
  }

  const scratch = await mkdtemp(join(tmpdir(), 'varnholt-bench-'));
  const cleanups: (() => Promise<void>)[] = [async () => rm(scratch, { recursive: true, force: true })];
  const byName = <T>(): Record<ContestantName, T[]> =>
    Object.fromEntries(CONTESTANT_NAMES.map((name) => [name, [] as T[]])) as Record<ContestantName, T[]>;
  const runs = byName<RunFigures>();
  const scaleRuns: ScaleRuns = [];
  let micro: MicroResult[] = [];
  const labels = {} as Record<ContestantName, string>;
  try {
    const screen: VirtualScreen = await startScreen();
    cleanups.push(() => screen.stop());
    // Every contestant draws on the benchmark's own screen; afterwards the
    // micro-benchmarks find the caller's display again (or none).
    const callerDisplay = { DISPLAY: process.env['DISPLAY'], WAYLAND_DISPLAY: process.env['WAYLAND_DISPLAY'] };
    cleanups.push(async () => {
      for (const [name, value] of Object.entries(callerDisplay)) {
        if (value === undefined) delete process.env[name];
        else process.env[name] = value;
      }
    });
    process.env['DISPLAY'] = screen.display;
    delete process.env['WAYLAND_DISPLAY'];
    // Profiles are fresh in every run, machine-wide caches are not: the GL
    // shader cache (WebKit draws through Mesa here) lives for the whole
    // benchmark, warmed by the untimed first starts, and in no user's home.
    process.env['MESA_SHADER_CACHE_DIR'] = join(scratch, 'shader-cache');

    const backend = await startDevBackend(devbackend, scratch);
    cleanups.push(() => backend.child.stop());
    const content: ContentServer = await startContentServer(contentDir, join(repository, 'content'));
    cleanups.push(() => content.stop());
    let upstreamPort = backend.port;
    const passThrough = await startApiPassThrough(Number(apiBaseUrl.port), () => upstreamPort, content.origin);
    cleanups.push(() => stopServer(passThrough));
    const pageUrl = () => `${content.origin}/`;

    // Each a second time on a Wayland compositor of its own.
    const wayland = { kind: 'wayland', scale: 1 } as const;
    const contestants: Contestant[] = [];
    for (const contestant of [
      programContestant(programPath),
      programContestant(programPath, wayland),
      miniBrowserContestant(pageUrl, content.pageTitle),
      miniBrowserContestant(pageUrl, content.pageTitle, wayland),
      chromiumContestant(pageUrl, content.pageTitle),
      chromiumContestant(pageUrl, content.pageTitle, wayland),
      engineFloorContestant(programPath, pageUrl, content.pageTitle),
      engineFloorContestant(programPath, pageUrl, content.pageTitle, wayland),
    ]) {
      labels[contestant.name] = contestant.label;
      if (config.only && !config.only.includes(contestant.name)) continue;
      const missing = missingFor(contestant.name, programPath);
      // The smoke test must not pass by leaving out a contestant it names.
      if (missing && config.strict) throw new Error(`${contestant.label} cannot run: ${missing} is missing (scripts/install-deps.sh installs it)`);
      if (missing) console.warn(`skipping ${contestant.label}: ${missing} is missing (scripts/install-deps.sh installs it)`);
      else contestants.push(contestant);
    }
    if (!contestants.some((contestant) => !contestant.servedContent)) throw new Error('the program cannot run');

    const settings: Settings = {
      probePath,
      screen,
      content,
      backendOrigin: `http://127.0.0.1:${backend.port}`,
      account: {
        email: await compiledSetting(config.buildDir, 'VARNHOLT_PREFILL_EMAIL'),
        password: await compiledSetting(config.buildDir, 'VARNHOLT_PREFILL_PASSWORD'),
      },
      idleSeconds: config.idleSeconds,
      settleMs: config.settleMs,
      idleAfterMs: Math.max(config.idleAfterMs, config.settleMs),
      refreshesPerRun: config.refreshesPerRun,
      refreshDelayMs: 100,
      threadBreakdown: config.threadBreakdown,
      steadyAfterMs: config.steadyAfterMs,
      steadySeconds: config.steadySeconds,
    };

    console.log(`bench: screen ${screen.display}, content ${content.origin}, backend via ${apiBaseUrl.origin}`);
    for (const contestant of contestants) {
      await warmUp(contestant, settings).catch((failure) => console.warn(`warm-up of ${contestant.label}: ${String(failure)}`));
    }
    for (let run = 0; run < config.runs; run++) {
      // Each run starts with the next contestant, so none is always first after the others.
      const order = contestants.map((_, i) => contestants[(i + run) % contestants.length]!);
      for (const contestant of order) {
        const figures = await measureRun(contestant, settings);
        runs[contestant.name][run] = figures;
        const shown = Object.entries(figures)
          .filter(([key]) => key !== 'failures')
          .map(([key, value]) => `${key}=${Math.round(value as number)}`)
          .join(' ');
        console.log(`run ${run + 1}/${config.runs} ${contestant.label}: ${shown}${figures.failures.length ? ` FAILED ${figures.failures.join('; ')}` : ''}`);
      }
    }

    // The refresh at scale, each size on a backend of its own that answers at once.
    for (const size of config.scales) {
      const dir = join(scratch, `scale-${size}`);
      await mkdir(dir);
      const scaled = await startDevBackend(devbackend, dir, ['--demo-size', String(size)]);
      upstreamPort = scaled.port;
      const entry = { size, runs: byName<ScaleFigures>() };
      scaleRuns.push(entry);
      // On X11 only: the refresh at scale is the page's and the engine's work, not the desktop's.
      // It needs a driver, which the reference has not.
      const atScale = contestants.filter((contestant) => contestant.desktop?.kind !== 'wayland' && contestant.drive);
      try {
        for (let run = 0; run < config.scaleRuns; run++) {
          const order = atScale.map((_, i) => atScale[(i + run) % atScale.length]!);
          for (const contestant of order) {
            const figures = await measureScale(contestant, settings, `${size} errors`, cacheWritesAt(size + 2));
            entry.runs[contestant.name][run] = figures;
            console.log(
              `scale ${size} run ${run + 1}/${config.scaleRuns} ${contestant.label}: busy=${Math.round(figures.busyMs ?? -1)} answers=${Math.round(figures.answersMs ?? -1)} frame=${Math.round(figures.frameMs ?? -1)}${figures.bridgeUpsertMs === undefined ? '' : ` bridge select=${Math.round(figures.bridgeSelectMs ?? -1)} upsert=${Math.round(figures.bridgeUpsertMs)}`}${figures.failures.length ? ` FAILED ${figures.failures.join('; ')}` : ''}`,
            );
          }
        }
      } finally {
        upstreamPort = backend.port;
        await scaled.child.stop();
      }
    }
  } finally {
    for (const cleanup of cleanups.reverse()) await cleanup().catch((failure) => console.warn(String(failure)));
  }
  // Holes where a contestant did not run keep the arrays aligned by run.
  for (const name of Object.keys(runs) as ContestantName[]) {
    runs[name] = Array.from({ length: config.runs }, (_, i) => runs[name][i] ?? { failures: [] });
    if (config.only && !config.only.includes(name)) runs[name] = [];
  }

  if (config.micro) micro = await runMicroBenchmarks(join(config.buildDir, 'bin'), repository);

  const report: Report = { runs, labels, sizes: sizeRows(contentDir), micro, scale: scaleRuns };
  const machine = machineLines(loadAtStart);
  const section = latestSection(report, machine, micro);
  console.log(`\n${section.split('\n').slice(1, -1).join('\n')}`);
  console.log(`\nStart-up resolution: the paint probe scans every ${PROBE_INTERVAL_MS} ms.`);

  const resultsDir = join(config.buildDir, 'results');
  await mkdir(resultsDir, { recursive: true });
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  await writeFile(join(resultsDir, `peers-${stamp}.json`), JSON.stringify({ config, runs, scale: scaleRuns, sizes: report.sizes, micro }, null, 1));
  if (config.writeReadme) {
    await updateReadme(section);
    console.log(`bench: figures written to ${readmePath}`);
  }
  const failed = failureLines(report);
  if (config.strict && failed.length > 0) throw new Error(`bench: ${failed.length} step(s) failed:\n${failed.join('\n')}`);
}

await main();
