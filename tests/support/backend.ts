// The development backend of a scenario, behind a recording pass-through on
// the port compiled into the program, so a scenario can tell which requests
// the console made (and with which bearer token) without touching the page.
import { createServer, request as forward, type IncomingHttpHeaders, type Server } from 'node:http';
import { startDevBackend } from './processes';
import { apiBaseUrl, devbackendPath, requireFile } from './program';
import { sqlite } from './sqlite';

export interface RecordedRequest {
  method: string;
  path: string;
  authorization: string | undefined;
  status: number | 'dropped';
  /** When the request reached the recorder (Date.now()). */
  at: number;
}

export interface FaultRule {
  path: string;
  method?: string;
  status?: number;
  /** A string goes out as it is; any other JSON value as JSON. */
  body?: unknown;
  contentType?: string;
  /** Pads the body with spaces up to this many bytes. */
  padTo?: number;
  delayMs?: number;
  drop?: boolean;
  times?: number;
}

export interface Backend {
  /** Where the backend itself listens (the program calls the recording port). */
  readonly origin: string;
  readonly databasePath: string;
  /** Every request the console sent, preflights excluded, in arrival order. */
  readonly requests: RecordedRequest[];
  /** The bearer token of the console's latest authorised request. */
  lastToken(): string | undefined;
  addFault(rule: FaultRule): Promise<void>;
  clearFaults(): Promise<void>;
  /** Ends every session the backend has issued, as an administrator revoking access would. */
  revokeTokens(): Promise<void>;
  output(): string;
  stop(): Promise<void>;
}

const hopByHop = new Set(['connection', 'keep-alive', 'transfer-encoding', 'upgrade', 'proxy-connection']);

function endToEndHeaders(headers: IncomingHttpHeaders): IncomingHttpHeaders {
  return Object.fromEntries(Object.entries(headers).filter(([name]) => !hopByHop.has(name)));
}

function startRecorder(listenPort: number, upstreamPort: number, requests: RecordedRequest[]): Promise<Server> {
  const server = createServer((incoming, outgoing) => {
    const entry: RecordedRequest = {
      method: incoming.method ?? '',
      path: incoming.url ?? '',
      authorization: incoming.headers.authorization,
      status: 'dropped',
      at: Date.now(),
    };
    if (entry.method !== 'OPTIONS') requests.push(entry);
    // A fresh upstream connection per request, so a connection the backend
    // drops on purpose fails this request alone.
    const upstream = forward(
      {
        host: '127.0.0.1',
        port: upstreamPort,
        method: incoming.method,
        path: incoming.url,
        // As a proxy does: the backend answers only requests addressed to it.
        headers: { ...endToEndHeaders(incoming.headers), host: `127.0.0.1:${upstreamPort}` },
        agent: false,
      },
      (answer) => {
        entry.status = answer.statusCode ?? 0;
        outgoing.writeHead(answer.statusCode ?? 502, endToEndHeaders(answer.headers));
        answer.pipe(outgoing);
        answer.on('aborted', () => outgoing.destroy());
      },
    );
    // The backend dropped the connection: the console must see a dropped one too.
    upstream.on('error', () => incoming.socket.destroy());
    incoming.pipe(upstream);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(listenPort, '127.0.0.1', () => resolve(server));
  });
}

export async function startBackend(dir: string, options: { jobStepMs?: number } = {}): Promise<Backend> {
  requireFile(devbackendPath, 'The development backend');
  // The runner's pace: short enough for a scenario to watch jobs move.
  const pace = options.jobStepMs === undefined ? [] : ['--job-step-ms', String(options.jobStepMs)];
  const { child, port, databasePath } = await startDevBackend(devbackendPath, dir, pace);

  const requests: RecordedRequest[] = [];
  const recorderPort = Number(new URL(apiBaseUrl()).port);
  if (!recorderPort) throw new Error(`the program under test calls ${apiBaseUrl()}, not a port of its own; configure it as scripts/test.sh does`);
  let recorder: Server;
  try {
    recorder = await startRecorder(recorderPort, port, requests);
  } catch (failure) {
    await child.stop();
    throw new Error(`the test port ${recorderPort} is taken: ${String(failure)}`);
  }
  const origin = `http://127.0.0.1:${port}`;
  const control = async (method: 'POST' | 'DELETE', body?: unknown): Promise<void> => {
    const init: RequestInit = { method, headers: { 'content-type': 'application/json' } };
    if (body !== undefined) init.body = JSON.stringify(body);
    const response = await fetch(`${origin}/__faults`, init);
    if (!response.ok) throw new Error(`fault control answered ${response.status}: ${await response.text()}`);
  };

  return {
    origin,
    databasePath,
    requests,
    lastToken() {
      const authorised = requests.filter((r) => r.authorization?.startsWith('Bearer '));
      return authorised.at(-1)?.authorization?.slice('Bearer '.length);
    },
    addFault: (rule) => control('POST', rule),
    clearFaults: () => control('DELETE'),
    async revokeTokens() {
      await sqlite(databasePath, 'delete from tokens');
    },
    output: () => child.output(),
    async stop() {
      recorder.closeAllConnections();
      await new Promise<void>((resolve) => recorder.close(() => resolve()));
      await child.stop();
    },
  };
}
