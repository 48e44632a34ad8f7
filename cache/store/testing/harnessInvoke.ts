// Runs the host's real command bridge (the `bridge-harness` test tool) as a
// child process, for tests of the cache store against the real `sql` and
// `vault` modules. One harness is one run of the program: its own database
// pools and its own launch key.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { Invoke } from '../Invoke';
import { recordCalls, type RecordedCall } from './recordingInvoke';

const repositoryRoot = resolve(import.meta.dirname, '../../..');

export function harnessPath(): string {
  const buildDir = process.env.VARNHOLT_BUILD_DIR ?? join(repositoryRoot, 'build/test');
  return join(resolve(repositoryRoot, buildDir), 'bin/bridge-harness');
}

export function harnessAvailable(): boolean {
  return existsSync(harnessPath());
}

/** A fresh, empty per-user configuration directory. */
export function temporaryConfigDir(): string {
  return mkdtempSync(join(tmpdir(), 'varnholt-store-'));
}

export interface Harness {
  /** Sends through the bridge and records the call. */
  invoke: Invoke;
  calls: RecordedCall[];
  commands(): string[];
  /** Sends through the bridge without recording (test set-up and checks). */
  send: Invoke;
  configDir: string;
  /** Where the bridge keeps "sqlite:varnholt.db". */
  databaseFile: string;
  /** Ends the run the way the program exits: the bridge closes its pools. */
  close(): Promise<void>;
}

type Answer = { id: number; ok: unknown } | { id: number; err: unknown };

// Outside the test scripts' private keyring, the harnesses of this test file
// share one keyring session of their own (like successive runs of the
// program for one user), never the developer's keyring.
let sharedKeyring: { bus: Promise<string>; session: ChildProcessWithoutNullStreams } | undefined;

function privateSessionBus(): Promise<string> | undefined {
  if (process.env.VARNHOLT_PRIVATE_KEYRING === 'unlocked') return undefined;
  if (!sharedKeyring) {
    const session = spawn(join(repositoryRoot, 'scripts/with-keyring.sh'), [
      'sh',
      '-c',
      'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null',
    ], { env: { ...process.env, VARNHOLT_KEYRING_UNLOCK: '1' } });
    session.stderr.on('data', (chunk: Buffer) => process.stderr.write(chunk));
    const bus = new Promise<string>((resolveBus, rejectBus) => {
      session.once('error', rejectBus);
      session.once('exit', () => rejectBus(new Error('the private keyring session ended early')));
      createInterface({ input: session.stdout }).once('line', resolveBus);
    });
    sharedKeyring = { bus, session };
  }
  return sharedKeyring.bus;
}

/** Ends the keyring session that harnesses share outside the test scripts. */
export async function stopSharedKeyring(): Promise<void> {
  const shared = sharedKeyring;
  if (!shared) return;
  sharedKeyring = undefined;
  if (shared.session.exitCode !== null || shared.session.signalCode !== null) return;
  const ended = new Promise<void>((done) => shared.session.once('exit', () => done()));
  shared.session.stdin.end();
  await ended;
}

export async function startHarness(configDir: string = temporaryConfigDir()): Promise<Harness> {
  const env: NodeJS.ProcessEnv = { ...process.env, XDG_CONFIG_HOME: configDir };
  const bus = privateSessionBus();
  if (bus) env.DBUS_SESSION_BUS_ADDRESS = await bus;
  const child: ChildProcessWithoutNullStreams = spawn(harnessPath(), [], { env });
  child.stderr.on('data', (chunk: Buffer) => process.stderr.write(chunk));

  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (reason: unknown) => void }>();
  let exited: string | undefined;
  const exit = new Promise<void>((done) => {
    child.on('exit', (code, signal) => {
      exited = `bridge-harness exited (${signal ?? code})`;
      for (const call of pending.values()) call.reject(new Error(exited));
      pending.clear();
      done();
    });
  });

  const lines = createInterface({ input: child.stdout });
  const key = await new Promise<string>((resolveKey, rejectKey) => {
    child.once('error', rejectKey);
    void exit.then(() => rejectKey(new Error(exited)));
    lines.once('line', (line) => {
      const first = JSON.parse(line) as { key?: unknown };
      if (typeof first.key === 'string') resolveKey(first.key);
      else rejectKey(new Error(`bridge-harness: expected its launch key first, got ${line}`));
    });
  });
  lines.on('line', (line) => {
    const answer = JSON.parse(line) as Answer;
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if ('err' in answer) call.reject(answer.err);
    else call.resolve(answer.ok);
  });

  let nextId = 1;
  const send: Invoke = (command, args = {}) => {
    if (exited) return Promise.reject(new Error(exited));
    const id = nextId++;
    return new Promise((resolveCall, rejectCall) => {
      pending.set(id, { resolve: resolveCall, reject: rejectCall });
      child.stdin.write(
        `${JSON.stringify({ id, cmd: command, args, key, origin: 'local', window: 'main' })}\n`,
      );
    });
  };
  const recording = recordCalls(send);

  return {
    ...recording,
    send,
    configDir,
    databaseFile: join(configDir, 'com.varnholt.desktop', 'varnholt.db'),
    async close() {
      if (!exited) child.stdin.end();
      const stopped = await Promise.race([
        exit.then(() => true),
        new Promise<boolean>((done) => setTimeout(() => done(false), 10_000)),
      ]);
      if (!stopped) {
        child.kill();
        await exit;
      }
    },
  };
}
