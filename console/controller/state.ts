import type { Connection, Org, SyncError, SyncStatus, User } from '../../backend/index';

/** Everything the screens show; replaced as a whole on every change. */
export interface ConsoleState {
  readonly sessionToken: string | null;
  readonly currentUser: User | null;
  readonly currentOrg: Org | null;
  readonly emailText: string;
  readonly passwordText: string;
  readonly syncStatus: SyncStatus | null;
  readonly connectionList: readonly Connection[];
  readonly errorList: readonly SyncError[];
  readonly notice: string | null;
  /** Whether `notice` reports a failed action, which assistive technology announces at once. */
  readonly noticeIsFailure: boolean;
  readonly busy: boolean;
  readonly restoring: boolean;
}

export function initialState(prefillEmail: string, prefillPassword: string): ConsoleState {
  return {
    sessionToken: null,
    currentUser: null,
    currentOrg: null,
    emailText: prefillEmail,
    passwordText: prefillPassword,
    syncStatus: null,
    connectionList: [],
    errorList: [],
    notice: null,
    noticeIsFailure: false,
    busy: false,
    restoring: true,
  };
}
