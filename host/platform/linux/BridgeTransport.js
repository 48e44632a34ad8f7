// The command bridge's transport in WebKitGTK: the host's "varnholt" script
// message channel, whose reply to each posted call is the answer as JSON text.
(function () {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.varnholt;
  if (!channel) {
    return null;
  }
  const post = channel.postMessage.bind(channel);
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const parse = JSON.parse;

  return function send(text) {
    return apply(then, post(text), [
      (reply) => {
        try {
          return parse(reply);
        } catch (_) {
          // Not an answer; the bridge turns this into its own error.
          return undefined;
        }
      },
    ]);
  };
})
