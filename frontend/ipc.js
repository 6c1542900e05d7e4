// The page's way to the back end: command calls, event listeners and channels over the
// window's script-message bridge. The host answers through __answer and pushes events
// through __event.
(function () {
  "use strict";
  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexorant;
  const pending = new Map();
  const listeners = new Map();  // handler id -> {event, handler}
  const channels = new Map();   // channel id -> handler
  let nextId = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!bridge) {
        reject("the shell bridge is not available");
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      bridge.postMessage(JSON.stringify({ id, cmd, args: args || {} }));
    });
  }

  async function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event, handler });
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return () => {
      listeners.delete(id);
      return invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload });
  }

  // A stream of messages from one command body; pass the channel as the command's argument.
  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = onmessage || (() => {});
      channels.set(this.id, (message) => this.onmessage(message));
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return this.id;
    }
  }

  // Addresses of local files: the asset protocol serves images and fonts; the media player
  // reads only http sources, so the window host serves it the same files on the loopback
  // address under a prefix of the run, which it puts in the page before this script runs.
  const mediaBase = typeof window.__VEXORANT_MEDIA__ === "string" ? window.__VEXORANT_MEDIA__ : null;
  function encodePath(path) {
    return path.split("/").map(encodeURIComponent).join("/");
  }
  function assetUrl(path) {
    return "asset://localhost" + encodePath(path);
  }
  function mediaUrl(path) {
    return mediaBase === null ? assetUrl(path) : mediaBase + encodePath(path);
  }

  function __answer(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  function __event(event, payload) {
    if (event === "shell:channel") {
      const handler = channels.get(payload.id);
      if (handler) handler(payload.message);
      return;
    }
    for (const { event: name, handler } of Array.from(listeners.values())) {
      if (name === event) handler({ event, payload });
    }
  }

  Object.defineProperty(window, "__VEXORANT__", {
    value: Object.freeze({ invoke, listen, emit, Channel, assetUrl, mediaUrl, __answer, __event }),
  });
})();
