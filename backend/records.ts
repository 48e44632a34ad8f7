// The JSON records and answer envelopes the backend sends. Each type names
// the members the console reads; the index signature stands for everything
// else the backend sent, which is kept as it arrived (the cache stores whole
// records), so nothing here is ever rebuilt member by member.

export type ProviderKey = 'monday' | 'casebook' | 'google';

export interface User {
  email: string;
  [member: string]: unknown;
}

export interface Org {
  name: string;
  slug: string;
  [member: string]: unknown;
}

/** Counts may be absent or null; the console shows those as 0. */
export interface SyncSummary {
  queued?: number | null;
  running?: number | null;
  failed?: number | null;
  succeededToday?: number | null;
  [member: string]: unknown;
}

export interface SyncJob {
  id: string | number;
  // A string rather than ProviderKey: backends may report keys we do not know.
  provider: string;
  message: string;
  status: string;
  [member: string]: unknown;
}

export interface SyncStatus {
  summary: SyncSummary;
  /** Absent or null reads as an empty list. */
  recentJobs?: SyncJob[] | null;
  [member: string]: unknown;
}

export interface Connection {
  provider: string;
  /** Absent or null means no account is linked. */
  externalAccountLabel?: string | null;
  status: string;
  authKind: string;
  [member: string]: unknown;
}

export interface SyncError {
  id: string;
  provider: string;
  severity: string;
  message: string;
  createdAt: string;
  [member: string]: unknown;
}

export interface LoginResponse {
  token: string;
  user: User;
  [member: string]: unknown;
}

export interface MeResponse {
  /** Absent counts as no organisation. */
  org?: Org | null;
  [member: string]: unknown;
}

export interface ConnectionsResponse {
  connections: Connection[];
  [member: string]: unknown;
}

export interface SyncErrorsResponse {
  errors: SyncError[];
  [member: string]: unknown;
}

export interface TestResponse {
  ok: boolean;
  error: string | null;
  [member: string]: unknown;
}

export interface OAuthStartResponse {
  authorizationUrl: string;
  [member: string]: unknown;
}

/** What a non-success answer may carry. */
export interface ErrorBody {
  error: string;
  [member: string]: unknown;
}
