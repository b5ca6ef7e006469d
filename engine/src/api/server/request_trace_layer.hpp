#pragma once
// The request trace: DEBUG "started processing request" with the method, the URI and the HTTP
// version when a request arrives, DEBUG "finished processing request" with the status and the
// latency in milliseconds when its answer is ready, and ERROR "response failed" for every 5xx
// answer. No header value is recorded: the API key travels in one.

#include <string_view>

#include "http/handler.hpp"

namespace corvane::api::server {

inline constexpr std::string_view request_trace_log_target = "corvane::api::server::trace";

http::Layer request_trace_layer();

}  // namespace corvane::api::server
