import type { Connection, Org, SyncError, SyncJob, SyncStatus } from '../../backend/index';
import { plainText } from './providerLabels';

// Backend answers are trusted to be JSON, not to have the documented shape.
// Every reading of an answer's members happens here, at the controller's
// edge. The readers keep well-formed records whole and turn everything else
// into "nothing", so that a malformed answer never stops an action half-way.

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

// Readers the screens draw records with, so that a record which breaks its
// shape renders anyway: a count that is not a finite number shows 0, a
// missing list shows empty, a missing text shows empty.

export type SummaryCount = 'queued' | 'running' | 'failed' | 'succeededToday';

export function countOf(status: SyncStatus | null, count: SummaryCount): number {
  const summary = status && isRecord(status.summary) ? status.summary : undefined;
  const value = summary?.[count];
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function recentJobsOf(status: SyncStatus | null): SyncJob[] {
  const jobs = status?.recentJobs;
  return Array.isArray(jobs) ? (jobs.filter(isRecord) as SyncJob[]) : [];
}

/** The empty text is an account label of its own; only absent or null means none is linked. */
export function accountLabelOf(connection: Connection): string {
  const label = connection.externalAccountLabel;
  return label === undefined || label === null ? 'No account linked' : plainText(label);
}

export const offersOAuth = (connection: Connection): boolean => connection.authKind === 'oauth_authorization_code';
