import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { BackendError, createBackendClient, type BackendClient } from './index';

interface Received {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
}

interface Answer {
  status: number;
  body: string;
  contentType?: string;
}

// A real loopback server, so headers, bodies and statuses are what the
// platform's HTTP client actually sends and reads.
let server: Server;
let baseUrl: string;
let client: BackendClient;
let received: Received[] = [];
let answer: Answer = { status: 200, body: '{}' };

beforeAll(async () => {
  server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      received.push({
        method: request.method ?? '',
        path: request.url ?? '',
        headers: request.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      });
      response.writeHead(answer.status, { 'content-type': answer.contentType ?? 'application/json' });
      response.end(answer.body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  client = createBackendClient(baseUrl);
});

afterAll(async () => {
  await new Promise<void>((resolve, reject) => server.close((error) => (error ? reject(error) : resolve())));
});

beforeEach(() => {
  received = [];
  answer = { status: 200, body: '{}' };
});

async function failureOf(call: Promise<unknown>): Promise<BackendError> {
  const failure: unknown = await call.then(
    () => null,
    (error: unknown) => error,
  );
  expect(failure).toBeInstanceOf(BackendError);
  return failure as BackendError;
}

function decoderMessage(text: string): string {
  try {
    JSON.parse(text);
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error(`${JSON.stringify(text)} decodes`);
}

describe('requests', () => {
  const token = 'tk.A-9_~ /+=';
  const cases: {
    name: string;
    call: (c: BackendClient) => Promise<unknown>;
    method: string;
    path: string;
    authorization: string | undefined;
    body: string;
  }[] = [
    {
      name: 'login sends the form texts in order and no token',
      call: (c) => c.login('ops@example.com', 'pa"ss word'),
      method: 'POST',
      path: '/api/auth/login',
      authorization: undefined,
      body: '{"email":"ops@example.com","password":"pa\\"ss word"}',
    },
    { name: 'getMe', call: (c) => c.getMe(token), method: 'GET', path: '/api/me', authorization: `Bearer ${token}`, body: '' },
    {
      name: 'getSyncStatus',
      call: (c) => c.getSyncStatus(token),
      method: 'GET',
      path: '/api/sync/status',
      authorization: `Bearer ${token}`,
      body: '',
    },
    {
      name: 'getConnections',
      call: (c) => c.getConnections(token),
      method: 'GET',
      path: '/api/connections',
      authorization: `Bearer ${token}`,
      body: '',
    },
    {
      name: 'getSyncErrors',
      call: (c) => c.getSyncErrors(token),
      method: 'GET',
      path: '/api/sync/errors',
      authorization: `Bearer ${token}`,
      body: '',
    },
    {
      name: 'queueSync of all platforms',
      call: (c) => c.queueSync(token),
      method: 'POST',
      path: '/api/sync/manual',
      authorization: `Bearer ${token}`,
      body: '{}',
    },
    {
      name: 'queueSync with a null provider',
      call: (c) => c.queueSync(token, null),
      method: 'POST',
      path: '/api/sync/manual',
      authorization: `Bearer ${token}`,
      body: '{}',
    },
    {
      name: 'queueSync of one platform',
      call: (c) => c.queueSync(token, 'casebook'),
      method: 'POST',
      path: '/api/sync/manual',
      authorization: `Bearer ${token}`,
      body: '{"provider":"casebook"}',
    },
    {
      name: 'startOAuth',
      call: (c) => c.startOAuth(token, 'google'),
      method: 'POST',
      path: '/api/connections/google/oauth/start',
      authorization: `Bearer ${token}`,
      body: '{}',
    },
    {
      name: 'testConnection',
      call: (c) => c.testConnection(token, 'monday'),
      method: 'POST',
      path: '/api/connections/monday/test',
      authorization: `Bearer ${token}`,
      body: '{}',
    },
    {
      name: 'a provider stays one path segment',
      call: (c) => c.testConnection(token, 'a/b c?x#y%'),
      method: 'POST',
      path: '/api/connections/a%2Fb%20c%3Fx%23y%25/test',
      authorization: `Bearer ${token}`,
      body: '{}',
    },
    {
      name: 'an empty token sends no authorization',
      call: (c) => c.apiRequest('/api/me', '', 'GET'),
      method: 'GET',
      path: '/api/me',
      authorization: undefined,
      body: '',
    },
  ];

  it.each(cases)('$name', async ({ call, method, path, authorization, body }) => {
    await call(client);
    expect(received).toHaveLength(1);
    const [request] = received;
    expect(request?.method).toBe(method);
    expect(request?.path).toBe(path);
    expect(request?.headers['content-type']).toBe('application/json');
    expect(request?.headers.authorization).toBe(authorization);
    expect(request?.headers.cookie).toBeUndefined();
    expect(request?.body).toBe(body);
  });
});

describe('success answers', () => {
  it('returns the record whole, members in the order sent', async () => {
    const body =
      '{"summary":{"succeededToday":4,"queued":1,"extra":{"z":1,"a":2}},"zeta":null,"recentJobs":[{"status":"ok","id":7,"provider":"other","message":"m","note":[3,2,1]}],"alpha":true}';
    answer = { status: 200, body };
    const status = await client.getSyncStatus('t');
    expect(JSON.stringify(status)).toBe(body);
  });

  it.each([
    { status: 200, body: '' },
    { status: 204, body: '' },
    { status: 201, body: '<html>created</html>' },
  ])('a $status answer with body "$body" fails with the decoder message', async ({ status, body }) => {
    answer = { status, body };
    const failure = await failureOf(client.queueSync('t'));
    expect(failure.message).toBe(decoderMessage(body));
  });
});

describe('non-success answers', () => {
  it.each([
    { status: 401, body: '{"error":"Session expired"}', message: 'Session expired' },
    { status: 500, body: '{"code":9,"error":"Sync engine down"}', message: 'Sync engine down' },
    { status: 300, body: '{"error":"Pick one"}', message: 'Pick one' },
    { status: 403, body: '{"error":""}', message: '' },
    { status: 404, body: '<html><body>Not Found</body></html>', contentType: 'text/html', message: 'Request failed with 404' },
    { status: 502, body: '', message: 'Request failed with 502' },
    { status: 400, body: '[{"error":"in an array"}]', message: 'Request failed with 400' },
    { status: 400, body: '"just text"', message: 'Request failed with 400' },
    { status: 422, body: '{"error":null}', message: 'Request failed with 422' },
    { status: 409, body: '{"message":"no error member"}', message: 'Request failed with 409' },
    { status: 418, body: '{"error":{"text":"not a string"}}', message: 'Request failed with 418' },
  ])('$status with $body fails with "$message"', async ({ status, body, contentType, message }) => {
    answer = contentType === undefined ? { status, body } : { status, body, contentType };
    const failure = await failureOf(client.getConnections('t'));
    expect(failure.message).toBe(message);
    expect(failure.status).toBe(status);
  });
});

describe('transport failure', () => {
  it("fails with the HTTP client's own message when nothing answers", async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${(closed.address() as AddressInfo).port}`;
    await new Promise<void>((resolve) => closed.close(() => resolve()));

    const clientMessage = await fetch(`${url}/api/me`).then(
      () => null,
      (error: unknown) => (error as Error).message,
    );
    expect(clientMessage).not.toBeNull();
    const failure = await failureOf(createBackendClient(url).getMe('t'));
    expect(failure.message).toBe(clientMessage);
    expect(failure.status).toBeNull();
  });
});

describe('webhookUrl', () => {
  it('joins base URL, path, provider and slug with nothing between them', () => {
    const hooks = createBackendClient('https://api.example.test');
    expect(hooks.webhookUrl('google', 'acme-co')).toBe('https://api.example.test/api/webhooks/google/acme-co');
    expect(received).toHaveLength(0);
  });
});
