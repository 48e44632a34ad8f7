import type { Connection, Org, SyncError } from '../../backend/index';
import { plainText } from './providerLabels';

// Backend answers are trusted to be JSON, not to have the documented shape.
// These readers keep well-formed records whole and turn everything else into
// "nothing", so that a malformed answer never stops an action half-way.

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A list member of an answer; missing or non-list reads as empty, non-record entries are left out. */
function recordList<T>(answer: unknown, member: string): T[] {
  const list = isRecord(answer) ? answer[member] : undefined;
  return Array.isArray(list) ? (list.filter(isRecord) as T[]) : [];
}

export const connectionsOf = (answer: unknown): Connection[] => recordList<Connection>(answer, 'connections');
export const errorsOf = (answer: unknown): SyncError[] => recordList<SyncError>(answer, 'errors');

/** The organisation of a "who am I" answer; anything but an object counts as none. */
export function orgOf(answer: unknown): Org | null {
  const org = isRecord(answer) ? answer['org'] : undefined;
  return isRecord(org) ? (org as Org) : null;
}

/** The notice after a connection test. */
export function testNotice(label: string, answer: unknown): string {
  if (isRecord(answer) && answer['ok'] === true) return `${label} connection OK.`;
  const error = isRecord(answer) ? answer['error'] : undefined;
  const reason = error === undefined || error === null ? 'not connected' : plainText(error);
  return `${label} test failed: ${reason}`;
}
