#pragma once
// The failure answers of the service-control routes, and how each route reads an engine failure:
// every route looks for its own case-sensitive words in the error's full text (kind prefix and
// service name included), so the engine's error texts decide the status.

#include <string>
#include <string_view>

#include "http/response.hpp"

namespace corvane::api::handlers::service_control {

// 404 "Service '{name}' not found": the engine knows the name neither from the manifest nor from a
// record.
http::Response service_not_found_answer(std::string_view name);

// A failed start, stop or restart: 409 when the text says "already", "state" or "transition";
// otherwise 422, worded "cannot be {participle}" when it says "No manifest", "not found" or
// "not configured", and "Failed to {verb}" for anything else.
http::Response operation_failure_answer(std::string_view name, std::string_view participle, std::string_view verb,
                                        std::string_view error);

// A health check that could not be carried out: always 422.
http::Response health_check_failure_answer(std::string_view name, std::string_view error);

// A log listing that failed: 404 when the text says "not found" or "No manifest", else 500.
http::Response logs_failure_answer(std::string_view name, std::string_view error);

// 500: an engine value that the body writer cannot represent; `what` names the value.
http::Response unwritable_answer(std::string_view what, std::string_view error);

}  // namespace corvane::api::handlers::service_control
