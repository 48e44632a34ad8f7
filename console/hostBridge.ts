/** Options of one host call; the console passes none. */
export interface HostCallOptions {
  headers?: Record<string, string>;
}

/** The object the host places into its pages before any of their scripts run. */
export interface HostBridge {
  readonly invoke: (command: string, args?: Record<string, unknown>, options?: HostCallOptions) => Promise<unknown>;
}

declare global {
  interface Window {
    readonly __VARNHOLT__?: HostBridge;
  }
}

/** The bare error value of every host call made from a page that has no host around it. */
export const hostBridgeMissing = 'The Varnholt host is not available: this page runs outside the desktop program.';

/**
 * Calls a host command. Outside the host (the page opened on its own) the
 * call fails like any host command, with a bare string, instead of throwing.
 */
export function invokeHost(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = typeof window === 'undefined' ? undefined : window.__VARNHOLT__;
  if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject(hostBridgeMissing);
  return bridge.invoke(command, args);
}

export const openUrl = (url: string): Promise<unknown> => invokeHost('plugin:opener|open_url', { url });
