// The page interface the desktop shell injects before any page script runs: window.__VYRE__
// (invoke, listen, onDragDrop) over the WebKit message handler "vyre", and the link handling
// that sends web and mail links to the system. Constant text: safe from any thread.
#pragma once

#include <string_view>

namespace vyre {

// The message handler's name, and the function the shell calls to deliver an event.
inline constexpr std::string_view PAGE_MESSAGE_HANDLER = "vyre";
inline constexpr std::string_view PAGE_EVENT_FUNCTION = "window.__VYRE_EMIT__";

// Requests go out as {cmd, args: JSON text}; the answer comes back as the JSON text
// {"ok": true, "value": …} or {"ok": false, "error": "…"}, so a failure reaches the page as
// the error text itself rather than an engine error object.
inline constexpr std::string_view PAGE_BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  if (window.__VYRE__ || !window.webkit || !window.webkit.messageHandlers) return;
  const channel = window.webkit.messageHandlers.vyre;
  const listeners = new Map();

  function invoke(cmd, args = {}) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return channel.postMessage({ cmd: String(cmd), args: text }).then(
      (reply) => {
        const answer = JSON.parse(reply);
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
