// Child processes of a scenario: started with their output kept for failure
// reports, and stopped by their own process id when the scenario ends.
import { spawn, type ChildProcess, type SpawnOptions } from 'node:child_process';
import { connect } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export interface Child {
  readonly process: ChildProcess;
  /** What the process wrote to stdout and stderr so far. */
  output(): string;
  /** Resolves with the exit code (or the signal's name) once the process has ended. */
  readonly exited: Promise<number | string>;
  stop(): Promise<void>;
}

export function start(command: string, args: string[], options: SpawnOptions = {}): Child {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  let output = '';
  const keep = (chunk: Buffer): void => {
    // Enough to explain a failure; a chatty process must not fill memory.
    output = (output + chunk.toString('utf8')).slice(-20_000);
  };
  child.stdout?.on('data', keep);
  child.stderr?.on('data', keep);
  const exited = new Promise<number | string>((resolve) => {
    child.once('exit', (code, signal) => resolve(code ?? signal ?? 'unknown'));
    child.once('error', (error) => {
      output += `\n${String(error)}`;
      resolve('spawn failed');
    });
  });
  let stopping: Promise<void> | undefined;
  return {
    process: child,
    output: () => output,
    exited,
    stop() {
      stopping ??= (async () => {
        if (child.exitCode !== null || child.signalCode !== null || child.pid === undefined) return;
        child.kill('SIGTERM');
        const ended = await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]);
        if (!ended) {
          child.kill('SIGKILL');
          await exited;
        }
      })();
      return stopping;
    },
  };
}

/** Polls `probe` until it answers a value other than undefined. */
export async function waitFor<T>(
  what: string,
  probe: () => Promise<T | undefined> | T | undefined,
  timeoutMs = 15_000,
  intervalMs = 100,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let lastFailure: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (failure) {
      lastFailure = failure;
    }
    if (Date.now() > deadline) {
      const why = lastFailure === undefined ? '' : ` (last failure: ${String(lastFailure)})`;
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${why}`);
    }
    await sleep(intervalMs);
  }
}

export function portAcceptsConnections(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** A loopback port that nothing listens on right now. */
export async function freePort(): Promise<number> {
  const { createServer } = await import('node:net');
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))));
    });
  });
}

/** Starts the development backend at `devbackend` on a free port, with the demo data and fault controls, once it listens. */
export async function startDevBackend(
  devbackend: string,
  dir: string,
  extraArgs: string[] = [],
): Promise<{ child: Child; port: number; databasePath: string }> {
  const port = await freePort();
  const databasePath = join(dir, 'backend.db');
  const args = ['--port', String(port), '--db', databasePath, '--seed', 'demo', '--faults', ...extraArgs];
  const child = start(devbackend, args);
  await waitFor(
    'the development backend to listen',
    async () => {
      if (child.process.exitCode !== null) throw new Error(`the backend ended: ${child.output()}`);
      return (await portAcceptsConnections(port)) ? true : undefined;
    },
    30_000,
  );
  return { child, port, databasePath };
}
