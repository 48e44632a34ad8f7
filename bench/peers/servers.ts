// The loopback servers of a benchmark run: the built console content for the
// peers, and the pass-through in front of the development backend that all
// three contestants call.
import { createServer, request as forward, Agent, type IncomingHttpHeaders, type Server } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';

/** The console's own origin on this platform: the one origin the development backend grants. */
export const CONSOLE_ORIGIN = 'varnholt://localhost';

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

export interface SavedRow {
  token: unknown;
  user_payload: unknown;
}

export interface ContentServer {
  readonly origin: string;
  /** The entry page's title: a peer names its window after it. */
  readonly pageTitle: string;
  /** The session the peers' page finds saved on its next load; null for none. */
  setSavedSession(row: SavedRow | null): void;
  stop(): Promise<void>;
}

function listen(server: Server, port: number): Promise<number> {
  return new Promise((resolveListen, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const address = server.address();
      if (typeof address === 'object' && address) resolveListen(address.port);
      else reject(new Error('no address'));
    });
  });
}

function close(server: Server): Promise<void> {
  server.closeAllConnections();
  return new Promise((resolveClose) => server.close(() => resolveClose()));
}

/**
 * Serves `contentDir` (a build's Vite output) plus the two images the
 * content table adds, with the page-side host bridge placed into the entry
 * page before its module runs.
 */
export async function startContentServer(contentDir: string, imagesDir: string): Promise<ContentServer> {
  const hostScript = await readFile(resolve(import.meta.dirname, 'webHost.js'), 'utf8');
  let saved: SavedRow | null = null;
  const root = resolve(contentDir);
  const pageTitle = /<title>([^<]*)<\/title>/.exec(await readFile(join(root, 'index.html'), 'utf8'))?.[1]?.trim();
  if (!pageTitle) throw new Error(`${join(root, 'index.html')} names no title`);

  const server = createServer((incoming, outgoing) => {
    void (async () => {
      const path = decodeURIComponent(new URL(incoming.url ?? '/', 'http://x').pathname);
      try {
        let body: Buffer;
        if (path === '/' || path === '/index.html') {
          // Inline, so the page needs no extra request before its module.
          const script = hostScript.replace('/*SEED*/ null', JSON.stringify(saved).replace(/</g, '\\u003c'));
          const page = await readFile(join(root, 'index.html'), 'utf8');
          body = Buffer.from(page.replace('<head>', `<head>\n<script>${script}</script>`));
          outgoing.writeHead(200, { 'content-type': contentTypes['.html'], 'cache-control': 'no-store' });
          outgoing.end(body);
          return;
        }
        const file = path === '/VH_Mark.png' || path === '/VH_Logo.png' ? join(imagesDir, path) : normalize(join(root, path));
        if (!file.startsWith(root + sep) && !file.startsWith(resolve(imagesDir) + sep)) throw new Error('outside');
        body = await readFile(file);
        outgoing.writeHead(200, { 'content-type': contentTypes[extname(file)] ?? 'application/octet-stream' });
        outgoing.end(body);
      } catch {
        outgoing.writeHead(404, { 'content-type': 'text/plain' });
        outgoing.end('not found');
      }
    })();
  });
  const port = await listen(server, 0);
  return {
    origin: `http://127.0.0.1:${port}`,
    pageTitle,
    setSavedSession(row) {
      saved = row;
    },
    stop: () => close(server),
  };
}

const hopByHop = new Set(['connection', 'keep-alive', 'transfer-encoding', 'upgrade', 'proxy-connection', 'host']);

function endToEnd(headers: IncomingHttpHeaders): IncomingHttpHeaders {
  return Object.fromEntries(Object.entries(headers).filter(([name]) => !hopByHop.has(name)));
}

/**
 * Listens on the backend port compiled into the console and forwards to the
 * development backend. The backend grants CORS only to the console's own
 * origin, so requests from `peerOrigin` go upstream as if from that origin and
 * the grant comes back for `peerOrigin`: the backend's own CORS answers,
 * preflights included, reach all three contestants alike.
 */
/** `upstreamPort` is read for every request, so the benchmark can move the API to another backend. */
export async function startApiPassThrough(listenPort: number, upstreamPort: () => number, peerOrigin: string): Promise<Server> {
  const agent = new Agent({ keepAlive: true });
  const server = createServer((incoming, outgoing) => {
    const headers = endToEnd(incoming.headers);
    const fromPeer = headers['origin'] === peerOrigin;
    if (fromPeer) headers['origin'] = CONSOLE_ORIGIN;
    const body: Buffer[] = [];
    incoming.on('data', (chunk: Buffer) => body.push(chunk));
    incoming.on('end', () => {
      const send = (retried: boolean): void => {
        const upstream = forward(
          { host: '127.0.0.1', port: upstreamPort(), method: incoming.method, path: incoming.url, headers, agent },
          (answer) => {
            const back = endToEnd(answer.headers);
            if (fromPeer && back['access-control-allow-origin'] === CONSOLE_ORIGIN) back['access-control-allow-origin'] = peerOrigin;
            outgoing.writeHead(answer.statusCode ?? 502, back);
            answer.pipe(outgoing);
          },
        );
        upstream.on('error', (failure: NodeJS.ErrnoException) => {
          // A kept-alive connection the backend closed as it was reused: the
          // request never reached it, so it goes once more on a fresh one.
          const closedUnderUs = upstream.reusedSocket && (failure.code === 'ECONNRESET' || failure.code === 'EPIPE');
          if (closedUnderUs && !retried && !outgoing.headersSent) send(true);
          else incoming.socket.destroy();
        });
        upstream.end(Buffer.concat(body));
      };
      send(false);
    });
  });
  await listen(server, listenPort);
  return server;
}

export const stopServer = close;
