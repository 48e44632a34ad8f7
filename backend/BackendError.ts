/**
 * A failed backend call. The message is what the console shows in its notice
 * line: the backend's own `error` text, the generic status text, the JSON
 * decoder's message, or the HTTP client's message when no answer came.
 */
export class BackendError extends Error {
  /** The HTTP status of a non-success answer; null when none was read. */
  readonly status: number | null;

  constructor(message: string, status: number | null = null, options?: ErrorOptions) {
    super(message, options);
    this.name = 'BackendError';
    this.status = status;
  }
}

export function requestFailedMessage(status: number): string {
  return `Request failed with ${status}`;
}
