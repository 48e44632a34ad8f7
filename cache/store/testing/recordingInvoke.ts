import type { Invoke } from '../Invoke';

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

export interface RecordingInvoke {
  invoke: Invoke;
  /** Every call in the order it was sent. */
  calls: RecordedCall[];
  /** The commands sent, in order. */
  commands(): string[];
}

/** Wraps an invoke so a test can tell exactly what was sent. */
export function recordCalls(target: Invoke): RecordingInvoke {
  const calls: RecordedCall[] = [];
  return {
    calls,
    invoke: (command, args = {}) => {
      calls.push({ command, args });
      return target(command, args);
    },
    commands: () => calls.map((call) => call.command),
  };
}
