export const refreshFallback = 'Unable to refresh Varnholt.';
export const signInFallback = 'Sign in failed.';
export const oauthFallback = 'Unable to start OAuth.';
// The backend client only fails with messages, so these two never show in
// practice; they keep a stray bare value from reaching the notice line.
export const syncFallback = 'Unable to queue sync.';
export const testFallback = 'Unable to test the connection.';

/**
 * Host commands fail with bare data that is not fit to show; only a failure
 * that carries a message (an Error) is shown as it is.
 */
export function noticeFor(failure: unknown, fallback: string): string {
  return failure instanceof Error ? failure.message : fallback;
}

/** Thrown for an answer the action cannot use; shown as the action's fallback text. */
export const unusableAnswer: unique symbol = Symbol('unusable answer');
