#pragma once
// Bounds the time from a request reaching this layer until the layers inside it produce the
// answer: past `limit` the answer is 408 with an empty body, and the handler's unfinished work is
// dropped where it was waiting. The connection stays usable for the next request. Engine calls
// that must not be cut short run in tasks of their own (handlers/engine_call.hpp).

#include <chrono>

#include "http/handler.hpp"

namespace corvane::api::server {

http::Layer timeout_layer(std::chrono::nanoseconds limit);

}  // namespace corvane::api::server
