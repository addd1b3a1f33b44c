// The page interface every desktop shell injects before any page script runs: window.__VYRE__
// (invoke, listen, onDragDrop) over the engine's own channel (the WebKit message handler "vyre",
// or WebView2's web messages), and the link handling that sends web and mail links to the
// system. Constant text: safe from any thread.
#pragma once

#include <string_view>

namespace vyre {

// The message handler's name, and the functions the WebKit shell calls to deliver an event and
// an answer.
inline constexpr std::string_view PAGE_MESSAGE_HANDLER = "vyre";
inline constexpr std::string_view PAGE_EVENT_FUNCTION = "window.__VYRE_EMIT__";
inline constexpr std::string_view PAGE_REPLY_FUNCTION = "window.__VYRE_REPLY__";

// Requests go out as {id, cmd, args: JSON text}; the answer comes back as {"ok": true, "value": …}
// or {"ok": false, "error": "…"} and settles the request of its `id`, so a failure reaches the
// page as the error text itself rather than an engine error object. Both engines' messages go one
// way only. Under WebKit the shell calls window.__VYRE_REPLY__(id, answer as JSON text) and
// delivers events as calls of window.__VYRE_EMIT__, both in the order of its one queue. WebView2's
// host posts back, in the order of its one queue, {"kind": "reply", "id", "ok", "value" | "error"}
// and {"kind": "event", "event", "payload"}. Where the host's window takes files dragged from
// other programs itself, its drag events arrive as such events; elsewhere the page's own drop
// event carries the dropped files to the host, which alone can read their paths.
inline constexpr std::string_view PAGE_BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  if (window.__VYRE__) return;
  const listeners = new Map();
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vyre;
  const webview = !webkit && window.chrome && window.chrome.webview;
  if (!webkit && !webview) return;

  // send(request) numbers the request and gives a promise of its answer object. Each page load
  // numbers its requests on from a random point below 2^52: an answer meant for the load before a
  // reload, or one to a message posted past this interface, then carries the number of none of
  // this load's requests (but by a chance of a few in 2^52).
  const pending = new Map();
  const seed = new Uint32Array(2);
  crypto.getRandomValues(seed);
  let next = (seed[0] & 0xfffff) * 0x100000000 + seed[1] + 1;
  const settle = (id, answer) => {
    const resolve = pending.get(id);
    if (!resolve) return;
    pending.delete(id);
    resolve(answer);
  };
  const post = webkit ? (message) => { webkit.postMessage(message); }
                      : (message) => { webview.postMessage(message); };
  const send = (request) => new Promise((resolve) => {
    const id = next++;
    pending.set(id, resolve);
    post({ id, cmd: request.cmd, args: request.args });
  });
  let reply = null;
  if (webkit) {
    reply = (id, text) => {
      if (pending.has(id)) settle(id, JSON.parse(text));
    };
  } else {
    webview.addEventListener('message', (e) => {
      const message = e.data;
      if (!message || typeof message !== 'object') return;
      if (message.kind === 'event') {
        emit(message);
      } else if (message.kind === 'reply') {
        settle(message.id, message);
      }
    });
    const carriesFiles = (e) => !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
    // Files dragged over the page: "enter", "over" and "leave" are the page's own; the dropped
    // files go to the host, which answers with the "drop" event and their paths.
    let depth = 0;
    const dragEvent = (payload) => emit({ event: 'vyre://drag-drop', payload });
    document.addEventListener('dragenter', (e) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (depth++ === 0) dragEvent({ type: 'enter', paths: [] });
    }, true);
    document.addEventListener('dragover', (e) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
      dragEvent({ type: 'over', position: { x: e.clientX, y: e.clientY } });
    }, true);
    document.addEventListener('dragleave', (e) => {
      if (!carriesFiles(e) || depth === 0) return;
      if (--depth === 0) dragEvent({ type: 'leave' });
    }, true);
    document.addEventListener('drop', (e) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      depth = 0;
      // Only a runtime that passes files along with a message lets the host read their paths;
      // on one without it the drag still ends, with a drop that brought no files.
      try {
        webview.postMessageWithAdditionalObjects({ kind: 'drop' }, e.dataTransfer.files);
      } catch (_) {
        dragEvent({ type: 'drop', paths: [] });
      }
    }, true);
  }

  function invoke(cmd, args = {}) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return send({ cmd: String(cmd), args: text }).then(
      (answer) => {
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (e) => { throw String(e && e.message ? e.message : e); });
  }

  async function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    try {
      await invoke('plugin:event|listen', { event: name });
    } catch (e) {
      listeners.get(name).delete(entry);
      throw e;
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const set = listeners.get(name);
      if (set) set.delete(entry);
      invoke('plugin:event|unlisten', { event: name }).catch(() => {});
    };
  }

  function onDragDrop(handler) {
    return listen('vyre://drag-drop', handler);
  }

  function emit(message) {
    const set = listeners.get(message.event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        const result = handler(message.payload);
        if (result && typeof result.catch === 'function') {
          result.catch((e) => console.error(e));
        }
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__VYRE__', {
    value: Object.freeze({ invoke, listen, onDragDrop }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, '__VYRE_EMIT__', {
    value: emit, writable: false, configurable: false, enumerable: false,
  });
  if (reply) {
    Object.defineProperty(window, '__VYRE_REPLY__', {
      value: reply, writable: false, configurable: false, enumerable: false,
    });
  }

})();
)JS";

// Sends a primary click on a link meant for a new window (target "_blank", or Ctrl or Shift
// held) with a web, mail or phone address to the system instead of navigating the window.
// Runs after the page interface exists; every host of the page adds it.
inline constexpr std::string_view PAGE_LINK_SCRIPT = R"JS((() => {
  'use strict';
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    const link = path.find((node) => node instanceof HTMLAnchorElement) ||
                 (e.target instanceof Element ? e.target.closest('a') : null);
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    window.__VYRE__.invoke('plugin:opener|open_url', { url: url.href })
      .catch((err) => console.error(err));
  });
})();
)JS";

}  // namespace vyre
