// A thin W3C WebDriver client: only the commands the scenarios use, over the
// driver's HTTP endpoint.

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

/** The protocol's code points of the keys the scenarios press. */
export const Key = { tab: '\uE004', enter: '\uE007', shift: '\uE008', space: '\uE00D' } as const;

type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/** A failure answered by the driver, with the protocol's error code. */
export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

async function call(url: string, method: 'GET' | 'POST' | 'DELETE', body?: unknown): Promise<unknown> {
  const init: RequestInit = { method, headers: { 'content-type': 'application/json; charset=utf-8' } };
  if (body !== undefined) init.body = JSON.stringify(body);
  else if (method === 'POST') init.body = '{}';
  const response = await fetch(url, init);
  const text = await response.text();
  let decoded: { value?: unknown };
  try {
    decoded = JSON.parse(text) as { value?: unknown };
  } catch {
    throw new WebDriverError('invalid response', `${method} ${url} answered ${response.status}: ${text.slice(0, 200)}`);
  }
  const value = decoded.value;
  if (!response.ok) {
    const failure = (value ?? {}) as { error?: string; message?: string };
    throw new WebDriverError(failure.error ?? `status ${response.status}`, failure.message ?? text.slice(0, 200));
  }
  return value;
}

export interface Capabilities {
  alwaysMatch?: Record<string, unknown>;
  firstMatch?: Record<string, unknown>[];
}

/** A remote element, reached through its session. */
export class Element {
  constructor(
    private readonly session: Session,
    readonly id: string,
  ) {}

  private path(rest: string): string {
    return `element/${this.id}/${rest}`;
  }

  async click(): Promise<void> {
    await this.session.send('POST', this.path('click'));
  }

  async text(): Promise<string> {
    return (await this.session.send('GET', this.path('text'))) as string;
  }

  async property(name: string): Promise<unknown> {
    return this.session.send('GET', this.path(`property/${encodeURIComponent(name)}`));
  }

  async enabled(): Promise<boolean> {
    return (await this.session.send('GET', this.path('enabled'))) as boolean;
  }

  async clear(): Promise<void> {
    await this.session.send('POST', this.path('clear'));
  }

  /** Types as a keyboard would, into the element. */
  async type(text: string): Promise<void> {
    await this.session.send('POST', this.path('value'), { text });
  }

  /** The element as a script argument. */
  toJSON(): Record<string, string> {
    return { [ELEMENT_KEY]: this.id };
  }
}

export class Session {
  constructor(
    private readonly base: string,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  async send(method: 'GET' | 'POST' | 'DELETE', rest: string, body?: unknown): Promise<unknown> {
    return call(`${this.base}/session/${this.id}/${rest}`, method, body);
  }

  /** The element that a script answered. */
  elementFrom(value: unknown): Element {
    const id = (value as Record<string, unknown> | null)?.[ELEMENT_KEY];
    if (typeof id !== 'string') throw new WebDriverError('invalid response', `not an element: ${JSON.stringify(value)}`);
    return new Element(this, id);
  }

  async find(css: string): Promise<Element> {
    return this.elementFrom(await this.send('POST', 'element', { using: 'css selector', value: css }));
  }

  async findAll(css: string): Promise<Element[]> {
    const list = (await this.send('POST', 'elements', { using: 'css selector', value: css })) as unknown[];
    return list.map((value) => this.elementFrom(value));
  }

  /** Runs `script` as a function body in the page; `arguments` holds `args`. */
  async execute<T>(script: string, args: (JsonValue | Element)[] = []): Promise<T> {
    return (await this.send('POST', 'execute/sync', { script, args })) as T;
  }

  /** Like `execute`, with the callback `arguments[arguments.length - 1]`. */
  async executeAsync<T>(script: string, args: (JsonValue | Element)[] = []): Promise<T> {
    return (await this.send('POST', 'execute/async', { script, args })) as T;
  }

  /**
   * Presses `keys` one after another through the driver's input actions, as a
   * keyboard does: each is pressed and released, with `modifier` held around
   * all of them when given (e.g. Shift for Shift+Tab).
   */
  async pressKeys(keys: string[], modifier?: string): Promise<void> {
    const presses = keys.flatMap((value) => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ]);
    const held = modifier ? [{ type: 'keyDown', value: modifier }, ...presses, { type: 'keyUp', value: modifier }] : presses;
    await this.send('POST', 'actions', { actions: [{ type: 'key', id: 'keyboard', actions: held }] });
  }

  async url(): Promise<string> {
    return (await this.send('GET', 'url')) as string;
  }

  async title(): Promise<string> {
    return (await this.send('GET', 'title')) as string;
  }

  /** PNG bytes of the current top-level browsing context. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.send('GET', 'screenshot')) as string, 'base64');
  }

  /** Closes the window; with its last window the program ends. */
  async closeWindow(): Promise<void> {
    await this.send('DELETE', 'window');
  }

  async delete(): Promise<void> {
    await call(`${this.base}/session/${this.id}`, 'DELETE');
  }
}

/** The driver's HTTP endpoint. */
export class WebDriver {
  constructor(readonly base: string) {}

  async status(): Promise<{ ready: boolean; message: string }> {
    return (await call(`${this.base}/status`, 'GET')) as { ready: boolean; message: string };
  }

  async newSession(capabilities: Capabilities): Promise<Session> {
    const value = (await call(`${this.base}/session`, 'POST', { capabilities })) as {
      sessionId: string;
      capabilities: Record<string, unknown>;
    };
    return new Session(this.base, value.sessionId, value.capabilities);
  }
}
