import type { Connection, SyncJob, SyncStatus } from '../../backend/index';
import { isRecord } from '../controller/answers';
import { plainText } from '../controller/providerLabels';

// Readers that let a record which breaks its shape render anyway: a count
// that is not a finite number shows 0, a missing list shows empty, a missing
// text shows empty.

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

export { plainText };
