// Placed into every page of the main window before the page's own scripts.
// It is a function of the platform's transport and of the launch key, which
// the host appends as its arguments; pages outside the content origin get
// null for the key, and their calls carry none. Everything the bridge relies on is
// captured now, while the page has not yet had a chance to replace globals,
// so later page scripts can neither alter the bridge nor read the key.
//
// The transport is a function that opens the platform's message channel and
// gives back `send(text)`, a promise of the host's parsed answer `[1, result]`
// or `[0, error]`, or gives back null where the channel is missing.
(function (openTransport, launchKey) {
  'use strict';

  if (Object.prototype.hasOwnProperty.call(window, '__VARNHOLT__')) {
    return;
  }
  const send = openTransport();
  if (!send) {
    return;
  }
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const PromiseCtor = Promise;
  const stringify = JSON.stringify;
  const createObject = Object.create;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const arrayFrom = Array.from;
  const Bytes = Uint8Array;
  const ArrayBufferCtor = ArrayBuffer;
  const toText = String;
  const UrlCtor = URL;

  // Buffers and arrays travel as a plain list of numbers, which the host
  // treats as a bytes payload rather than an argument object.
  function wireArgs(args) {
    if (args instanceof ArrayBufferCtor) {
      return arrayFrom(new Bytes(args));
    }
    if (isView(args)) {
      return arrayFrom(new Bytes(args.buffer, args.byteOffset, args.byteLength));
    }
    return args;
  }

  // Whatever the host's reply turns out to be, the caller's promise settles.
  function settle(answer, resolve, reject) {
    if (!isArray(answer) || (answer[0] !== 0 && answer[0] !== 1)) {
      reject('unreadable answer from the host');
    } else if (answer[0] === 1) {
      resolve(answer[1]);
    } else {
      reject(answer[1]);
    }
  }

  function invoke(command, args = {}, options) {
    return new PromiseCtor((resolve, reject) => {
      // No prototype, so no page-defined toJSON can see the key.
      const message = createObject(null);
      message.cmd = toText(command);
      message.args = wireArgs(args);
      if (options !== undefined) {
        message.options = options;
      }
      if (launchKey !== null) {
        message.key = launchKey;
      }
      // Cycles and BigInts have no JSON form, and a failed channel throws;
      // either is rejected with a string, as every error is here.
      let failure = 'arguments cannot be sent: ';
      let reply;
      try {
        const text = stringify(message);
        failure = 'the host cannot be reached: ';
        reply = send(text);
      } catch (error) {
        reject(failure + toText(error && error.message));
        return;
      }
      // The host answers "[1, result]" or "[0, error]", so a bare error value
      // reaches the caller unchanged.
      apply(then, reply, [(answer) => settle(answer, resolve, reject), (error) => reject(toText(error))]);
    });
  }

  defineProperty(window, '__VARNHOLT__', {
    value: freeze({ invoke: freeze(invoke) }),
    writable: false,
    enumerable: false,
    configurable: false,
  });

  // Links that ask for a new window, or are Ctrl- or Shift-clicked, open in
  // the system's handler instead of replacing the console.
  const openedProtocols = ['http:', 'https:', 'mailto:', 'tel:'];

  function linkOf(event) {
    const path = event.composedPath();
    for (let i = 0; i < path.length; i += 1) {
      const node = path[i];
      if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') {
        return node;
      }
    }
    return null;
  }

  // HTML links give their resolved address and target as text; SVG links as
  // animated strings.
  function textOf(value) {
    if (typeof value === 'string') {
      return value;
    }
    return value && typeof value.baseVal === 'string' ? value.baseVal : '';
  }

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    const link = linkOf(event);
    if (!link) {
      return;
    }
    const href = textOf(link.href);
    if (!href) {
      return;
    }
    if (textOf(link.target) !== '_blank' && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    let url;
    try {
      url = new UrlCtor(href, document.baseURI);
    } catch (_) {
      return;
    }
    if (openedProtocols.indexOf(url.protocol) === -1) {
      return;
    }
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})
