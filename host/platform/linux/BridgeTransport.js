// The command bridge's transport in WebKitGTK: the host's "varnholt" script
// message channel, whose reply to each posted call is the answer as JSON text.
// A page of ours may also hold a direct channel to the host, placed by the
// program's web-process extension before any script of the page runs
// (`__varnholtPageChannel`, which cannot be replaced): every call is offered
// to it first, and takes the script message when it declines (the rule is
// the channel's own, in channel/ChannelProtocol.h).
(function () {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.varnholt;
  if (!channel) {
    return null;
  }
  const post = channel.postMessage.bind(channel);
  const direct = typeof window.__varnholtPageChannel === 'function' ? window.__varnholtPageChannel : null;
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const PromiseCtor = Promise;
  const parse = JSON.parse;

  function parseReply(reply) {
    try {
      return parse(reply);
    } catch (_) {
      // Not an answer; the bridge turns this into its own error.
      return undefined;
    }
  }

  return function send(text) {
    if (direct !== null) {
      let answered;
      const reply = new PromiseCtor((resolve) => {
        answered = resolve;
      });
      if (apply(direct, undefined, [text, answered])) {
        return apply(then, reply, [parseReply]);
      }
    }
    return apply(then, post(text), [parseReply]);
  };
})
