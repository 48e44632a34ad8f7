// The backend's public module: the client and the records it answers with.
export type { ProviderKey, User, Org, SyncStatus, SyncJob, Connection, SyncError, LoginResponse } from './records';
export { BackendError } from './BackendError';
export { createBackendClient, type BackendClient } from './client';
export { backendClient } from './defaultClient';
