#include "page_routes.hpp"

#include <string>

#include "app/shell/page_asset_server.hpp"
#include "app/shell/page_bridge_script.hpp"

namespace vyre::host {
namespace {

// window.__VYRE__ over HTTP: POST /invoke for commands, an EventSource on /events for events.
// The token comes from this script's own address. Events reach the page before the answers
// sent after them, as in the desktop shell ("vault-changed" before the import's answer): the
// host counts its events, the stream opens with the count so far and numbers each event, and
// every answer says how many events came before it; the answer waits until the page has seen
// them all. Only a stream that has died leaves an answer waiting, and then only up to a bound.
// Each call is also noted in window.__vyreTestCalls ({cmd, settled}), settled once the caller
// has handled the answer, so tests can wait for a call to be done instead of sleeping.
constexpr std::string_view HTTP_BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  if (window.__VYRE__) return;
  const token = new URL(document.currentScript.src).searchParams.get('token') || '';
  const listeners = new Map();
  const EVENT_WAIT_MS = 15000;
  let seenEvents = null;  // events seen on the stream, counting those before it opened
  let waiting = [];
  const calls = [];
  Object.defineProperty(window, '__vyreTestCalls', { value: calls });

  function settle() {
    if (seenEvents === null) return;
    const still = [];
    for (const w of waiting) {
      if (seenEvents >= w.events) w.resolve(); else still.push(w);
    }
    waiting = still;
  }

  function after(events) {
    return new Promise((resolve) => {
      if (typeof events !== 'number' || (seenEvents !== null && seenEvents >= events)) return resolve();
      const entry = { events, resolve };
      waiting.push(entry);
      setTimeout(() => { waiting = waiting.filter((w) => w !== entry); resolve(); }, EVENT_WAIT_MS);
    });
  }

  function deliver(message) {
    const set = listeners.get(message.event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        const result = handler(message.payload);
        if (result && typeof result.catch === 'function') result.catch((e) => console.error(e));
      } catch (e) {
        console.error(e);
      }
    }
  }

  const events = new EventSource('/events?token=' + encodeURIComponent(token));
  events.onmessage = (e) => {
    let message;
    try { message = JSON.parse(e.data); } catch (_) { return; }
    // A stream opened again after a break starts from the host's count: what it missed is gone.
    if (message.hello === true && typeof message.events === 'number') {
      seenEvents = Math.max(seenEvents ?? 0, message.events);
    } else {
      deliver(message);
      if (typeof message.n === 'number') seenEvents = Math.max(seenEvents ?? 0, message.n);
    }
    settle();
  };

  async function call(cmd, args) {
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      throw String(e && e.message ? e.message : e);
    }
    let answer;
    try {
      const response = await fetch('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vyre-Token': token },
        body,
      });
      answer = await response.json();
    } catch (e) {
      throw String(e && e.message ? e.message : e);
    }
    await after(answer.events);
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  function invoke(cmd, args = {}) {
    const entry = { cmd: String(cmd), settled: false };
    calls.push(entry);
    const done = call(cmd, args);
    // A task, not a microtask: it runs after the caller's own continuation has run.
    const mark = () => setTimeout(() => { entry.settled = true; }, 0);
    done.then(mark, mark);
    return done;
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

  Object.defineProperty(window, '__VYRE__', {
    value: Object.freeze({ invoke, listen, onDragDrop: (handler) => listen('vyre://drag-drop', handler) }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

std::string url_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Every request to the host must carry the token, so the page's own references to its assets
// get it appended, and the page interface is loaded before the page's module script.
std::string prepare_page(std::string html, std::string_view token) {
  const std::string query = "?token=" + url_encode(token);
  for (std::string_view attribute : {"src=\"", "href=\""}) {
    for (std::string_view prefix : {"./assets/", "/assets/"}) {
      const std::string needle = std::string(attribute) + std::string(prefix);
      std::size_t pos = 0;
      while ((pos = html.find(needle, pos)) != std::string::npos) {
        const std::size_t close = html.find('"', pos + needle.size());
        if (close == std::string::npos) break;
        html.insert(close, query);
        pos = close + query.size();
      }
    }
  }
  const std::string tag = "<script src=\"/vyre-bridge.js" + query + "\"></script>";
  std::size_t head = html.find("<head>");
  if (head != std::string::npos) {
    html.insert(head + 6, tag);
  } else {
    html.insert(0, tag);
  }
  return html;
}

}  // namespace

std::optional<HttpResponse> serve_page_asset(std::string_view path, std::string_view token) {
  // The same table, content types and policy as the desktop shell.
  auto asset = vyre::serve_page_asset(vyre::embedded_page_assets(), path);
  HttpResponse response;
  response.headers.emplace_back("Content-Security-Policy", asset.content_security_policy);
  response.headers.emplace_back("Cache-Control", "no-store");
  if (path == "/vyre-bridge.js") {
    response.content_type = "text/javascript; charset=utf-8";
    response.body = std::string(HTTP_BRIDGE_SCRIPT) + std::string(vyre::PAGE_LINK_SCRIPT);
    return response;
  }
  if (asset.status != 200) return std::nullopt;
  response.content_type = asset.content_type;
  response.body.assign(asset.body.begin(), asset.body.end());
  if (vyre::asset_key_for_path(path) == "/index.html") {
    response.body = prepare_page(std::move(response.body), token);
  }
  return response;
}

}  // namespace vyre::host
