// The command bridge's transport in the Windows web view: each call goes out
// through `chrome.webview.postMessage` as the text "<id>:<message>", and the
// host posts back `[id, 1, result]` or `[id, 0, error]`, which settles the call
// of that id. Answers arrive in the order the commands finish.
(function () {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) {
    return null;
  }
  const post = webview.postMessage.bind(webview);
  const listen = webview.addEventListener.bind(webview);
  const apply = Reflect.apply;
  const isArray = Array.isArray;
  const PromiseCtor = Promise;
  const toText = String;
  const pending = new Map();
  const getPending = Map.prototype.get;
  const setPending = Map.prototype.set;
  const deletePending = Map.prototype.delete;
  let lastId = 0;

  listen('message', (event) => {
    const data = event.data;
    if (!isArray(data) || data.length !== 3) {
      return;
    }
    const resolve = apply(getPending, pending, [data[0]]);
    if (!resolve) {
      return;
    }
    apply(deletePending, pending, [data[0]]);
    resolve([data[1], data[2]]);
  });

  // A channel that fails throws here, synchronously, so the bridge can tell
  // it from an error the host answered.
  return function send(text) {
    lastId += 1;
    const id = lastId;
    let settle;
    const answer = new PromiseCtor((resolve) => {
      settle = resolve;
    });
    apply(setPending, pending, [id, settle]);
    try {
      post(toText(id) + ':' + text);
    } catch (error) {
      apply(deletePending, pending, [id]);
      throw error;
    }
    return answer;
  };
})
