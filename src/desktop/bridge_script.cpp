#include "desktop/bridge_script.h"

namespace sv {

// Placed in every page of the window before the page's own scripts. The
// object is defined non-writable and frozen, so a page script cannot swap the
// command call for another. Messages travel as JSON text; the program answers
// with JSON text or with an error whose message is the sentence to show.
const char* bridge_script() {
    return R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.solvarine;
  if (!channel || window.__SOLVARINE__) return;

  const post = (message) => {
    let text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject("The command's arguments cannot be sent: " + error.message);
    }
    return channel.postMessage(text).then(
      (answer) => (typeof answer === "string" ? JSON.parse(answer) : null),
      (error) => { throw (error && typeof error.message === "string") ? error.message : String(error); });
  };

  const invoke = (cmd, args) => post({ cmd: String(cmd), args: args === undefined ? {} : args });

  const currentWindow = Object.freeze({
    label: "main",
    minimize: () => post({ window: "minimize" }),
  });

  const listeners = new Map();
  const listen = (name, handler) => {
    const list = listeners.get(name) || [];
    const entry = { handler };
    list.push(entry);
    listeners.set(name, list);
    return Promise.resolve(() => {
      const now = listeners.get(name) || [];
      const at = now.indexOf(entry);
      if (at >= 0) now.splice(at, 1);
    });
  };
  const emit = (name, payload) => {
    for (const entry of [...(listeners.get(name) || [])]) {
      try {
        entry.handler({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const bridge = Object.freeze({
    invoke,
    core: Object.freeze({ invoke }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    event: Object.freeze({ listen }),
    __emit: emit,
  });
  Object.defineProperty(window, "__SOLVARINE__", { value: bridge, writable: false, configurable: false });
})();
)JS";
}

}  // namespace sv
