// The page's side of the bridge, injected at document start into every page of the application's
// scheme (top frame only). The shell fills in the quoted markers before injecting it.
(() => {
  if (window.top !== window || window.__TESSELLAR_IPC__) return;
  const channel = window.webkit.messageHandlers.ipc;
  const post = channel.postMessage.bind(channel);
  const fetchBytes = window.fetch.bind(window);
  const token = '@TOKEN@';
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  // A name with a lone surrogate still reaches the shell (as U+FFFD), which answers it.
  const wellFormed = (text) => (typeof text.toWellFormed === 'function' ? text.toWellFormed() : text);

  // The message is JSON text; the arguments inside it are JSON text of their own, which the
  // shell parses once, when the command reads them. A byte body travels as its byte values.
  const encode = (id, cmd, args) => {
    const message = { token, id, cmd: wellFormed(String(cmd)) };
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      message.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.args = JSON.stringify(args === undefined ? {} : args);
    }
    return JSON.stringify(message);
  };

  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      post(encode(id, cmd, args));
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });

  // Returns the function that stops listening; awaiting it waits until the shell accepted the
  // subscription and rejects with the shell's refusal.
  const listen = (event, handler) => {
    event = String(event);
    let set = listeners.get(event);
    const first = !set;
    if (first) listeners.set(event, (set = new Set()));
    set.add(handler);
    let active = true;
    const ready = first ? invoke('plugin:event|listen', { event }) : Promise.resolve();
    const stop = () => {
      if (!active) return;
      active = false;
      const current = listeners.get(event);
      if (!current) return;
      current.delete(handler);
      if (current.size === 0) {
        listeners.delete(event);
        invoke('plugin:event|unlisten', { event }).catch(() => {});
      }
    };
    ready.catch(() => stop());
    stop.then = (onResolved, onRejected) =>
      ready.then(() => () => stop()).then(onResolved, onRejected);
    return stop;
  };

  // A big answer waits in the shell under a one-time address: its bytes come over the network
  // path as UTF-8 and are parsed off the stream.
  const fetchAnswer = async (address) => {
    const response = await fetchBytes(address, { cache: 'no-store' });
    if (!response.ok) throw new Error(`a big answer could not be fetched (status ${response.status})`);
    return response.json();
  };

  // With an address the payload is fetched from there, even when nobody waits for it any more:
  // the shell keeps it until it is served.
  const resolve = (id, ok, payload, address) => {
    const entry = pending.get(id);
    pending.delete(id);
    const settle = (value) => entry && (ok ? entry.resolve : entry.reject)(value);
    if (address === undefined) settle(payload);
    else fetchAnswer(address).then(settle, (error) => entry && entry.reject(error));
  };

  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  const define = (name, value) =>
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false });
  define('__TESSELLAR_IPC__', { invoke, listen, resolve, emit });
  define('__TESSELLAR_META__', { windowLabel: '@LABEL@', os: '@OS@', paintsOnCpu: '@PAINTS_ON_CPU@' });
})();
