import { BackendError, requestFailedMessage } from './BackendError';
import type {
  ConnectionsResponse,
  LoginResponse,
  MeResponse,
  OAuthStartResponse,
  SyncErrorsResponse,
  SyncStatus,
  TestResponse,
} from './records';

export type HttpMethod = 'GET' | 'POST';

export interface BackendClient {
  /** One request to `baseUrl + path`; resolves with the decoded JSON answer, unchanged. */
  apiRequest<T = unknown>(path: string, token: string | null | undefined, method: HttpMethod, body?: unknown): Promise<T>;
  login(email: string, password: string): Promise<LoginResponse>;
  getMe(token: string): Promise<MeResponse>;
  getSyncStatus(token: string): Promise<SyncStatus>;
  getConnections(token: string): Promise<ConnectionsResponse>;
  getSyncErrors(token: string): Promise<SyncErrorsResponse>;
  /** Without a provider every platform is synced. The answer is not read. */
  queueSync(token: string, provider?: string | null): Promise<unknown>;
  startOAuth(token: string, provider: string): Promise<OAuthStartResponse>;
  testConnection(token: string, provider: string): Promise<TestResponse>;
  /** The ingress URL the operator enters in a platform; never called by the console. */
  webhookUrl(provider: string, slug: string): string;
}

function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** The message of a non-success answer: the body's `error` text when it has one. */
async function failureMessage(response: Response): Promise<string> {
  let decoded: unknown;
  try {
    decoded = JSON.parse(await response.text());
  } catch {
    // An unreadable or non-JSON body (an HTML error page, say) has no members.
    decoded = undefined;
  }
  if (typeof decoded === 'object' && decoded !== null && !Array.isArray(decoded) && Object.hasOwn(decoded, 'error')) {
    const error: unknown = (decoded as Record<string, unknown>)['error'];
    // An empty text is kept: it is the backend's way of asking for no notice.
    // A non-text `error` is not a message we can show, so it falls back.
    if (typeof error === 'string') return error;
  }
  return requestFailedMessage(response.status);
}

/** A segment of a request path; a provider key may not add segments of its own. */
function segment(value: string): string {
  return encodeURIComponent(value);
}

export function createBackendClient(baseUrl: string, fetchImpl?: typeof fetch): BackendClient {
  async function apiRequest<T = unknown>(
    path: string,
    token: string | null | undefined,
    method: HttpMethod,
    body?: unknown,
  ): Promise<T> {
    const headers: Record<string, string> = { 'content-type': 'application/json' };
    if (token) headers['authorization'] = `Bearer ${token}`;
    const init: RequestInit = { method, headers, credentials: 'omit' };
    if (method !== 'GET' && body !== undefined) init.body = JSON.stringify(body);

    // Looked up per call so that a page (or a test) that replaces the global
    // fetch after start-up is honoured; called unbound, as fetch requires.
    const send = fetchImpl ?? globalThis.fetch;
    let response: Response;
    let text: string;
    try {
      response = await send(baseUrl + path, init);
      if (!response.ok) throw new BackendError(await failureMessage(response), response.status);
      text = await response.text();
    } catch (failure) {
      if (failure instanceof BackendError) throw failure;
      throw new BackendError(messageOf(failure), null, { cause: failure });
    }
    try {
      // Returned as decoded: member order and unread members are part of the record.
      return JSON.parse(text) as T;
    } catch (failure) {
      throw new BackendError(messageOf(failure), response.status, { cause: failure });
    }
  }

  return {
    apiRequest,
    login: (email, password) => apiRequest<LoginResponse>('/api/auth/login', null, 'POST', { email, password }),
    getMe: (token) => apiRequest<MeResponse>('/api/me', token, 'GET'),
    getSyncStatus: (token) => apiRequest<SyncStatus>('/api/sync/status', token, 'GET'),
    getConnections: (token) => apiRequest<ConnectionsResponse>('/api/connections', token, 'GET'),
    getSyncErrors: (token) => apiRequest<SyncErrorsResponse>('/api/sync/errors', token, 'GET'),
    // No provider means all platforms: the body is {} with no `provider` member, not a null one.
    queueSync: (token, provider) =>
      apiRequest<unknown>('/api/sync/manual', token, 'POST', provider == null ? {} : { provider }),
    startOAuth: (token, provider) =>
      apiRequest<OAuthStartResponse>(`/api/connections/${segment(provider)}/oauth/start`, token, 'POST', {}),
    testConnection: (token, provider) =>
      apiRequest<TestResponse>(`/api/connections/${segment(provider)}/test`, token, 'POST', {}),
    webhookUrl: (provider, slug) => `${baseUrl}/api/webhooks/${provider}/${slug}`,
  };
}
