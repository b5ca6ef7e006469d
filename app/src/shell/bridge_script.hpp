#pragma once
// The page object `window.__CORVANE_SHELL__`, injected at document start into pages of the app's
// own origin: `invoke(command, args)` → Promise, `listen(event, handler)` → Promise of an unlisten
// function, and the decided `mode` ("embedded" or "external").

#include <string>

#include "service_mode/service_mode.hpp"

namespace app_lib {

// The name of the WebKit message handler the object posts to.
inline constexpr const char* kBridgeHandlerName = "corvane";

// The values enter the source as JSON literals only.
std::string bridge_script(service_mode::ServiceMode mode, std::string_view default_manifest_url);

// The body of the function that hands an event to the page; `name` and `payload` (JSON text) are
// its arguments, never part of the source.
std::string_view event_delivery_body();

}  // namespace app_lib
