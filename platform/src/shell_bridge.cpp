#include "sorvane/platform/shell_core.h"

namespace sorvane {

// Installed as a user script at document start (WebKit) or as the first script
// of the page (test transport). Answers arrive as {"ok":..,"value"|"error":..}
// text, so rejections are the plain failure text and never an Error object.
const char* const kShellBridgeJs = R"JS((function () {
  'use strict';
  if (window.T) return;
  const cfg = window.__SORVANE_IPC_CONFIG__ || null;
  const handlers = new Map();
  let nextHandler = 1;

  function onEvent(msg) {
    for (const id of msg.ids || []) {
      const h = handlers.get(id);
      if (!h) continue;
      try { h({ event: msg.event, id: id, payload: msg.payload }); } catch (e) { console.error(e); }
    }
  }

  let post;
  if (cfg && cfg.ws) {
    const pending = new Map();
    let seq = 0;
    const ws = new WebSocket(cfg.ws);
    const open = new Promise(function (resolve, reject) {
      ws.onopen = resolve;
      ws.onerror = function () { reject('IPC connection failed'); };
    });
    ws.onmessage = function (m) {
      const msg = JSON.parse(m.data);
      if (msg.seq !== undefined) {
        const p = pending.get(msg.seq);
        pending.delete(msg.seq);
        if (p) p(msg.answer);
      } else {
        onEvent(msg);
      }
    };
    ws.onclose = function () {
      for (const p of pending.values()) p('{"ok":false,"error":"IPC connection closed"}');
      pending.clear();
    };
    // No window over loopback: the page's focus stands in for the window's.
    const sendFocus = function (focused) {
      open.then(function () { ws.send(JSON.stringify({ focus: focused })); }, function () {});
    };
    window.addEventListener('focus', function () { sendFocus(true); });
    window.addEventListener('blur', function () { sendFocus(false); });
    sendFocus(document.hasFocus());
    post = function (text) {
      return open.then(function () {
        return new Promise(function (resolve) {
          const s = ++seq;
          pending.set(s, resolve);
          ws.send(JSON.stringify({ seq: s, msg: text }));
        });
      });
    };
  } else {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sorvane;
    post = function (text) {
      if (!h) return Promise.resolve('{"ok":false,"error":"IPC unavailable"}');
      return h.postMessage(text);
    };
  }

  function invoke(cmd, args) {
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      body = { cmd: String(cmd), raw: Array.from(bytes) };
    } else {
      body = { cmd: String(cmd), args: args === undefined ? {} : args };
    }
    let text;
    try { text = JSON.stringify(body); } catch (e) { return Promise.reject(String(e)); }
    return post(text).then(function (answer) {
      const r = typeof answer === 'string' ? JSON.parse(answer) : answer;
      if (r.ok) return r.value;
      throw r.error;
    });
  }

  function listen(event, handler) {
    const id = nextHandler++;
    handlers.set(id, handler);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function () {
      return function unlisten() {
        handlers.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    }, function (e) { handlers.delete(id); throw e; });
  }

  function once(event, handler) {
    let off = null;
    let fired = false;
    const p = listen(event, function (e) {
      if (fired) return;
      fired = true;
      if (off) off();
      handler(e);
    });
    return p.then(function (u) { off = u; if (fired) u(); return u; });
  }

  function emit(event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); }

  function convertFileSrc(path, scheme) {
    scheme = scheme || 'sormedia';
    const p = encodeURIComponent(String(path));
    if (cfg && cfg.base) return cfg.base + scheme + '/' + p;
    return scheme + '://localhost/' + p;
  }

  const dialog = Object.freeze({
    open: function (options) { return invoke('plugin:dialog|open', { options: options || {} }); },
    save: function (options) { return invoke('plugin:dialog|save', { options: options || {} }); }
  });

  Object.defineProperty(window, '__SORVANE_IPC__', { value: Object.freeze({ event: onEvent }) });
  window.T = Object.freeze({
    invoke: invoke,
    listen: listen,
    once: once,
    emit: emit,
    convertFileSrc: convertFileSrc,
    dialog: dialog,
    core: Object.freeze({ invoke: invoke, convertFileSrc: convertFileSrc }),
    event: Object.freeze({ listen: listen, once: once, emit: emit })
  });
})();
)JS";

}  // namespace sorvane
