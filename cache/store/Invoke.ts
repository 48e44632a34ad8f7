/**
 * The host's command call: fulfilled with the command's result, rejected
 * with the bridge's bare error value (a message string).
 */
export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
