import { plainText } from '../controller/index';

/** A connection without a status gets the plain badge with this text. */
export const unknownStatus = 'unknown';

export function StatusBadge({ status }: { status: unknown }) {
  const value = plainText(status);
  if (value === '') return <span class="status-badge">{unknownStatus}</span>;
  // Only the first underscore becomes a space.
  return <span class={`status-badge ${value}`}>{value.replace('_', ' ')}</span>;
}
