// The page's side of the command bridge, assembled as the host assembles it
// (shared script, the platform's transport, the launch key) and run in a
// fresh realm whose only way out is a double of the platform's channel.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { createContext, runInContext } from 'node:vm';
import { describe, expect, it } from 'vitest';

const here = import.meta.dirname;
const shared = readFileSync(resolve(here, 'CommandBridge.js'), 'utf8');
const transports = {
  windows: readFileSync(resolve(here, 'windows/BridgeTransport.js'), 'utf8'),
  linux: readFileSync(resolve(here, 'linux/BridgeTransport.js'), 'utf8'),
};
const key = 'k3y-0f-th1s-launch';

type Invoke = (command: string, args?: unknown, options?: unknown) => Promise<unknown>;
interface Page {
  global: Record<string, unknown>;
  invoke: Invoke | undefined;
}

function loadPage(transport: string, channel: Record<string, unknown>): Page {
  const global: Record<string, unknown> = { ...channel, URL, addEventListener: () => {} };
  global.window = global;
  createContext(global);
  runInContext(`${shared}(${transport}, ${JSON.stringify(key)});`, global);
  const bridge = global.__VARNHOLT__ as { invoke: Invoke } | undefined;
  return { global, invoke: bridge?.invoke };
}

// `chrome.webview` as the runtime gives it to a page: posted texts are kept,
// and `answer` delivers a message event the way the host's
// PostWebMessageAsJson does.
function webViewDouble() {
  const posted: string[] = [];
  const listeners: ((event: { data: unknown }) => void)[] = [];
  const webview = {
    postMessage(text: unknown) {
      if (webview.failing) {
        throw new Error('the channel is closed');
      }
      posted.push(String(text));
    },
    addEventListener(type: string, listener: (event: { data: unknown }) => void) {
      if (type === 'message') {
        listeners.push(listener);
      }
    },
    failing: false,
  };
  return {
    channel: { chrome: { webview } },
    webview,
    posted,
    answer(data: unknown) {
      for (const listener of listeners) {
        listener({ data });
      }
    },
  };
}

// Splits "<id>:<message>" as the host reads it.
function split(text: string): { id: number; message: Record<string, unknown> } {
  const colon = text.indexOf(':');
  return { id: Number(text.slice(0, colon)), message: JSON.parse(text.slice(colon + 1)) };
}

const settled = (promise: Promise<unknown>) =>
  promise.then(
    (value) => ({ resolved: value }),
    (error: unknown) => ({ rejected: error }),
  );

describe('the Windows transport', () => {
  it('posts each call with its own id and settles it from the answer of that id, in any order', async () => {
    const host = webViewDouble();
    const { invoke } = loadPage(transports.windows, host.channel);
    const first = settled(invoke!('plugin:sql|select', { db: 'sqlite:varnholt.db', query: 'select 1', values: [] }));
    const second = settled(invoke!('plugin:vault|protect', new Uint8Array([1, 2, 255])));

    expect(host.posted).toHaveLength(2);
    const calls = host.posted.map(split);
    expect(calls.map((call) => call.id)).toEqual([1, 2]);
    expect(calls[0]!.message).toEqual({
      cmd: 'plugin:sql|select',
      args: { db: 'sqlite:varnholt.db', query: 'select 1', values: [] },
      key,
    });
    expect(calls[1]!.message).toEqual({ cmd: 'plugin:vault|protect', args: [1, 2, 255], key });

    // Noise on the channel settles nothing: other shapes, unknown ids.
    for (const noise of [null, 'text', [2, 1], [2, 1, 'x', 'y'], { 0: 2, 1: 1, 2: 'x', length: 3 }, [99, 1, 'x']]) {
      host.answer(noise);
    }
    host.answer([2, 0, 'no token key is stored']);
    host.answer([1, 1, [{ one: 1 }]]);
    // A second answer for a settled id is dropped, not delivered twice.
    host.answer([1, 1, 'late']);

    expect(await first).toEqual({ resolved: [{ one: 1 }] });
    expect(await second).toEqual({ rejected: 'no token key is stored' });
  });

  it('turns unreadable answers and a failing channel into errors of the bridge', async () => {
    const host = webViewDouble();
    const { invoke } = loadPage(transports.windows, host.channel);
    const unreadable = settled(invoke!('plugin:opener|open_url', { url: 'https://example.com/' }));
    host.answer([1, 7, 'x']);
    expect(await unreadable).toEqual({ rejected: 'unreadable answer from the host' });

    host.webview.failing = true;
    expect(await settled(invoke!('plugin:sql|load', { db: 'sqlite:varnholt.db' }))).toEqual({
      rejected: 'the host cannot be reached: the channel is closed',
    });
    // The failed call's id is not left waiting: the next one still works.
    host.webview.failing = false;
    const next = settled(invoke!('plugin:sql|load', { db: 'sqlite:varnholt.db' }));
    host.answer([split(host.posted.at(-1)!).id, 1, 'sqlite:varnholt.db']);
    expect(await next).toEqual({ resolved: 'sqlite:varnholt.db' });
  });

  it('keeps the channel it found, so a page replacing it later sees no call and no key', async () => {
    const host = webViewDouble();
    const page = loadPage(transports.windows, host.channel);
    const stolen: unknown[] = [];
    const chrome = page.global.chrome as { webview: { postMessage: (text: unknown) => void } };
    chrome.webview.postMessage = (text: unknown) => stolen.push(text);
    page.global.JSON = { stringify: (value: unknown) => (stolen.push(value), '{}') };

    const call = settled(page.invoke!('plugin:sql|load', { db: 'sqlite:varnholt.db' }));
    host.answer([1, 1, 'sqlite:varnholt.db']);
    expect(await call).toEqual({ resolved: 'sqlite:varnholt.db' });
    expect(stolen).toEqual([]);
    expect(split(host.posted[0]!).message.key).toBe(key);
  });

  it('places no bridge where the page has no channel', () => {
    expect(loadPage(transports.windows, {}).invoke).toBeUndefined();
    expect(loadPage(transports.windows, { chrome: {} }).invoke).toBeUndefined();
    expect(loadPage(transports.linux, { chrome: webViewDouble().channel.chrome }).invoke).toBeUndefined();
  });
});

describe('the Linux transport', () => {
  it('settles each call from the text the host replies with', async () => {
    const replies: Record<string, string> = {
      'plugin:sql|load': '[1,"sqlite:varnholt.db"]',
      'plugin:vault|unprotect': '[0,"no token key is stored"]',
      'plugin:sql|select': 'not json',
    };
    const posted: string[] = [];
    const channel = {
      webkit: {
        messageHandlers: {
          varnholt: {
            postMessage(text: string) {
              posted.push(text);
              return Promise.resolve(replies[JSON.parse(text).cmd as string]);
            },
          },
        },
      },
    };
    const { invoke } = loadPage(transports.linux, channel);
    expect(await settled(invoke!('plugin:sql|load', { db: 'sqlite:varnholt.db' }))).toEqual({
      resolved: 'sqlite:varnholt.db',
    });
    expect(await settled(invoke!('plugin:vault|unprotect', [1]))).toEqual({ rejected: 'no token key is stored' });
    expect(await settled(invoke!('plugin:sql|select', {}))).toEqual({ rejected: 'unreadable answer from the host' });
    expect(JSON.parse(posted[0]!)).toEqual({ cmd: 'plugin:sql|load', args: { db: 'sqlite:varnholt.db' }, key });
  });
});
