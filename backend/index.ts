export type {
  ProviderKey,
  User,
  Org,
  SyncStatus,
  SyncSummary,
  SyncJob,
  Connection,
  SyncError,
  LoginResponse,
  MeResponse,
  ConnectionsResponse,
  SyncErrorsResponse,
  TestResponse,
  OAuthStartResponse,
  ErrorBody,
} from './records';
export { BackendError } from './BackendError';
export { createBackendClient, type BackendClient, type HttpMethod } from './client';
export {
  backendClient,
  apiRequest,
  login,
  getMe,
  getSyncStatus,
  getConnections,
  getSyncErrors,
  queueSync,
  startOAuth,
  testConnection,
  webhookUrl,
} from './defaultClient';
