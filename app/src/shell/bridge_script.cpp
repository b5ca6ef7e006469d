/*
 * Builds the script that gives the page its invoke and listen calls, and the snippet that delivers
 * events to it. invoke posts a command as JSON and settles its promise from the parsed reply.
 * listen files callbacks under the event name, and deliver runs them over a copy of that set, so a
 * callback may unlisten during delivery. A second run of the script in the same page returns at
 * once, which keeps the registered listeners.
 */
#include "shell/bridge_script.hpp"

#include <fmt/format.h>

#include "shell/json_text.hpp"

namespace app_lib {

namespace {

// Replies come back as JSON text and are parsed, so no engine or OS text is ever evaluated.
constexpr std::string_view kBridge = R"js((() => {
  if (window.__CORVANE_SHELL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  const listeners = new Map();
  const invoke = (cmd, args) => {
    if (!handler) return Promise.reject("shell bridge unavailable");
    return handler.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }))
      .then((reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  };
  const listen = (event, callback) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => callback({ event: name, payload });
    listeners.get(name).add(entry);
    return Promise.resolve(() => { listeners.get(name).delete(entry); });
  };
  const deliver = (event, payload) => {
    for (const entry of Array.from(listeners.get(event) || [])) {
      try { entry(payload); } catch (error) { console.error(error); }
    }
  };
  const shell = Object.freeze({ invoke, listen, mode: %MODE%, defaultManifestUrl: %MANIFEST% });
  Object.defineProperty(window, "__CORVANE_SHELL__", { value: shell, writable: false, configurable: false });
  Object.defineProperty(window, "__CORVANE_SHELL_DELIVER__", { value: deliver, writable: false, configurable: false });
})();
)js";

// The inserted value is not searched again, and without the marker the text comes back unchanged.
std::string replace_once(std::string text, std::string_view marker, std::string_view value) {
  const auto at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
  return text;
}

}  // namespace

std::string bridge_script(service_mode::ServiceMode mode, std::string_view default_manifest_url) {
  // The mode is one of two fixed words and cannot contain the second marker; the URL goes in last,
  // so nothing inside it is taken for a marker.
  std::string script = replace_once(std::string(kBridge), "%MODE%", json_string(service_mode::to_text(mode)));
  return replace_once(std::move(script), "%MANIFEST%", json_string(default_manifest_url));
}

// The typeof test drops the event, with its payload unparsed, on a page where the bridge script
// has not run.
std::string_view event_delivery_body() {
  return "const deliver = window.__CORVANE_SHELL_DELIVER__;\n"
         "if (typeof deliver === 'function') deliver(name, JSON.parse(payload));";
}

}  // namespace app_lib
