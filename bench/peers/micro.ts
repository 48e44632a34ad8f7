// Runs the micro-benchmarks of the build (every <build>/bin/*-bench) and keeps
// a short summary of each for the report. Their full output goes to the
// terminal as it comes.
import { spawn } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface MicroResult {
  name: string;
  ok: boolean;
  /** One line per measured case, or the tool's own summary lines. */
  lines: string[];
}

interface BenchmarkJson {
  benchmarks?: ({
    name: string;
    run_type?: string;
    aggregate_name?: string;
    real_time: number;
    cpu_time: number;
    time_unit: string;
    error_occurred?: boolean;
    error_message?: string;
  } & Record<string, unknown>)[];
}

// Members every case has; any other number is a counter of the benchmark's own.
const standardMembers = new Set([
  'name', 'family_index', 'per_family_instance_index', 'run_name', 'run_type', 'repetitions', 'repetition_index',
  'threads', 'iterations', 'real_time', 'cpu_time', 'time_unit', 'aggregate_name', 'aggregate_unit', 'label',
]);

const formatNumber = (value: number): string =>
  Math.abs(value) >= 100 ? Math.round(value).toLocaleString('en-US') : Number(value.toPrecision(3)).toString();

function run(command: string, args: string[], cwd: string): Promise<{ code: number; output: string }> {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const keep = (chunk: Buffer): void => {
      process.stdout.write(chunk);
      output += chunk.toString();
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    child.on('error', (error) => resolve({ code: 127, output: output + String(error) }));
    child.on('exit', (code) => resolve({ code: code ?? 1, output }));
  });
}

async function isScript(path: string): Promise<boolean> {
  const head = await readFile(path).then((bytes) => bytes.subarray(0, 2).toString());
  return head === '#!';
}

function summarise(json: BenchmarkJson): string[] {
  return (json.benchmarks ?? [])
    .filter((b) => (b.run_type ?? 'iteration') === 'iteration' || b.aggregate_name === 'median')
    .map((b) => {
      if (b.error_occurred) return `${b.name}: error ${b.error_message ?? ''}`.trim();
      const counters = Object.entries(b)
        .filter(([key, value]) => !standardMembers.has(key) && typeof value === 'number')
        .map(([key, value]) => `${key}=${formatNumber(value as number)}`);
      const times = `${formatNumber(b.real_time)} ${b.time_unit} real, ${formatNumber(b.cpu_time)} ${b.time_unit} CPU`;
      return [`${b.name}: ${times}`, ...counters].join(', ');
    });
}

export async function runMicroBenchmarks(binDir: string, repository: string): Promise<MicroResult[]> {
  const names = (await readdir(binDir)).filter((name) => name.endsWith('-bench')).sort();
  const results: MicroResult[] = [];
  const scratch = await mkdtemp(join(tmpdir(), 'varnholt-bench-micro-'));
  try {
    for (const name of names) {
      const path = join(binDir, name);
      console.log(`\n== ${name}`);
      if (await isScript(path)) {
        // Not a Google Benchmark binary: its own summary lines are the result.
        const { code, output } = await run(path, [], repository);
        results.push({ name, ok: code === 0, lines: output.trim().split('\n').filter((line) => line.trim() !== '') });
        continue;
      }
      const jsonPath = join(scratch, `${name}.json`);
      const { code, output } = await run(path, [`--benchmark_out=${jsonPath}`, '--benchmark_out_format=json'], repository);
      let lines: string[];
      try {
        lines = summarise(JSON.parse(await readFile(jsonPath, 'utf8')) as BenchmarkJson);
      } catch {
        lines = output.trim().split('\n').slice(-5);
      }
      results.push({ name, ok: code === 0, lines });
    }
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
  return results;
}
