/*
 * Two builders give complete records that the tests can store, change and compare. Their fields
 * are fixed literals plus the name passed in, so two calls with the same name give equal records.
 * A test can therefore store one and later pass a freshly built one as the record it expects to
 * find.
 */
#pragma once
// Records used across the reconciler tests: a binary and a static instance with every field set.

#include <string>

#include "reconciler/types/instance_marker.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler::testing {

// Takes the parsed value without a check, so the text must be valid RFC 3339.
inline base::UtcTime at(const char* text) { return base::UtcTime::parse_rfc3339(text).value(); }

inline const std::string sample_hash(64, 'a');

// The name also goes into the binary and log paths, so records of two services differ in these as
// well.
inline InstanceMarker binary_marker(std::string name = "api-gateway") {
  InstanceMarker marker;
  marker.service_name = name;
  marker.service_type = "binary";
  marker.service_runtime_hash = sample_hash;
  ProcessInfo process;
  process.pid = 48211;
  process.port = 8080;
  process.binary_path = "/var/lib/corvane/cache/services/" + name + "/0123456789abcdef/extracted/bin/gateway";
  process.env = {{"LOG_LEVEL", "info"}};
  process.args = {"--listen", "0.0.0.0:8080"};
  // The times in this record carry nine, three and six fractional digits, so storing and reading
  // it back has to keep each precision.
  process.started_at = at("2025-03-01T12:00:00.123456789Z");
  process.stdout_path = "/var/lib/corvane/services/" + name + "/stdout.log";
  process.stderr_path = "/var/lib/corvane/services/" + name + "/stderr.log";
  marker.process = std::move(process);
  marker.health.next_check = at("2025-03-01T12:00:10.123456789Z");
  marker.created_at = at("2025-03-01T12:00:00.124Z");
  marker.updated_at = at("2025-03-01T12:00:00.125310Z");
  return marker;
}

inline InstanceMarker static_marker(std::string name = "web") {
  InstanceMarker marker;
  marker.service_name = name;
  marker.service_type = "static";
  marker.service_runtime_hash = sample_hash;
  marker.static_info = StaticInfo{3000, "/var/lib/corvane/cache/services/" + name + "/fedcba9876543210/extracted", "/",
                                  at("2025-03-01T12:00:00Z")};
  // The quotes are part of the message, so a text format that quotes its strings has to escape
  // them.
  marker.health.status = HealthStatus::unhealthy("HTTP 503 \"down\"");
  marker.health.consecutive_failures = 2;
  marker.health.last_check = at("2025-03-01T12:05:00.250Z");
  marker.restart = RestartInfo{1, at("2025-03-01T12:01:00Z"), at("2025-03-01T12:02:00.000250Z"), 3};
  marker.created_at = at("2025-03-01T12:00:00Z");
  marker.updated_at = at("2025-03-01T12:05:00Z");
  return marker;
}

}  // namespace corvane::reconciler::testing
