/*
 * Checks how a ServiceStatus is built, either from a process plus a given port or from a stored
 * marker, and how it is written as compact JSON. Both builders yield the Running state; a marker
 * hands over its own health and restart records, while a bare process gets fresh ones. The writing
 * tests compare whole texts, so key order and the choice between a null and a left-out key are
 * both fixed. Absent log paths are left out, whereas the other absent values seen here are written
 * as null.
 */
#include "reconciler/types/service_status.hpp"

#include <string>

#include <gtest/gtest.h>

#include "reconciler/sample_markers.hpp"

namespace corvane::reconciler {
namespace {

using corvane::reconciler::testing::at;
using corvane::reconciler::testing::binary_marker;
using corvane::reconciler::testing::static_marker;

// A failed write is reported but does not stop the test, so the caller's text comparison then runs
// on whatever was written.
std::string compact(const ServiceStatus& status) {
  document::JsonWriter out;
  auto written = write_service_status(out, status);
  EXPECT_TRUE(written) << written.error();
  return out.take();
}

// The written form of untouched health and restart records, shared by the tests that expect
// nothing carried over from a marker.
constexpr const char* fresh_health = R"({"status":"unknown","consecutive_failures":0,"last_check":null,"next_check":null})";
constexpr const char* fresh_restart = R"({"count":0,"last_restart":null,"next_eligible":null,"consecutive_failures":0})";

TEST(ServiceStatus, FromProcessInfoTakesThePortGivenAndFreshRecords) {
  const ProcessInfo process = *binary_marker().process;
  // The sample process holds port 8080, yet the result has none: the argument decides and the
  // process's own port is not a fallback.
  const ServiceStatus without_port = ServiceStatus::from_process_info(process, std::nullopt);
  EXPECT_EQ(compact(without_port),
            std::string(R"({"state":"Running","pid":48211,"port":null,"started_at":"2025-03-01T12:00:00.123456789Z",)") +
                R"("stopped_at":null,"error_message":null,"health":)" + fresh_health + R"(,"restart":)" + fresh_restart +
                R"(,"stdout_path":"/var/lib/corvane/services/api-gateway/stdout.log",)" +
                R"("stderr_path":"/var/lib/corvane/services/api-gateway/stderr.log"})");
  EXPECT_EQ(ServiceStatus::from_process_info(process, 9000).port, 9000);
}

TEST(ServiceStatus, FromMarkerReadsWhicheverPartsArePresent) {
  struct Case {
    const char* name;
    InstanceMarker marker;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint16_t> port;
    std::optional<base::UtcTime> started_at;
    // Covers stdout and stderr together, which are either both present or both absent in these
    // cases.
    bool log_paths;
  };
  InstanceMarker portless = binary_marker();
  portless.process->port.reset();
  InstanceMarker both = binary_marker();
  both.process->port.reset();
  // Such a record would fail validation, but from_marker() still reads it. The process supplies
  // the pid, start time and log paths, and only the missing port, 3000, comes from the static
  // part.
  both.static_info = static_marker().static_info;
  InstanceMarker neither = binary_marker();
  // With no part left, the state is still Running, while pid, port, start time and log paths are
  // all empty.
  neither.process.reset();
  const Case cases[] = {
      {"binary", binary_marker(), 48211, 8080, at("2025-03-01T12:00:00.123456789Z"), true},
      {"binary without port", portless, 48211, std::nullopt, at("2025-03-01T12:00:00.123456789Z"), true},
      {"process without port falls back to the static port", both, 48211, 3000, at("2025-03-01T12:00:00.123456789Z"),
       true},
      {"static", static_marker(), std::nullopt, 3000, at("2025-03-01T12:00:00Z"), false},
      {"no part", neither, std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServiceStatus status = ServiceStatus::from_marker(c.marker);
    EXPECT_EQ(status.state, ServiceState::Running);
    EXPECT_EQ(status.pid, c.pid);
    EXPECT_EQ(status.port, c.port);
    EXPECT_EQ(status.started_at, c.started_at);
    EXPECT_EQ(status.stdout_path.has_value(), c.log_paths);
    EXPECT_EQ(status.stderr_path.has_value(), c.log_paths);
    EXPECT_FALSE(status.stopped_at);
    EXPECT_FALSE(status.error_message);
    // Health and restart are copied from the marker even when it has neither part.
    EXPECT_EQ(status.health, c.marker.health);
    EXPECT_EQ(status.restart, c.marker.restart);
  }
}

TEST(ServiceStatus, StaticRecordWritesNoLogPathKeysAndKeepsItsUnhealthyHealth) {
  // The start time comes from mounted_at of the static part. No key follows restart, because a
  // static record has no log files.
  EXPECT_EQ(compact(ServiceStatus::from_marker(static_marker())),
            R"({"state":"Running","pid":null,"port":3000,"started_at":"2025-03-01T12:00:00Z","stopped_at":null,)"
            R"("error_message":null,"health":{"status":"unhealthy","status_reason":"HTTP 503 \"down\"",)"
            R"("consecutive_failures":2,"last_check":"2025-03-01T12:05:00.250Z","next_check":null},)"
            R"("restart":{"count":1,"last_restart":"2025-03-01T12:01:00Z",)"
            R"("next_eligible":"2025-03-01T12:02:00.000250Z","consecutive_failures":3}})");
}

TEST(ServiceStatus, WritesFailureFieldsAndRefusesInvalidPaths) {
  ServiceStatus failed;
  failed.state = ServiceState::Failed;
  failed.stopped_at = at("2025-03-01T13:00:00Z");
  failed.error_message = "exit code 1";
  EXPECT_EQ(compact(failed), std::string(R"({"state":"Failed","pid":null,"port":null,"started_at":null,)") +
                                 R"("stopped_at":"2025-03-01T13:00:00Z","error_message":"exit code 1","health":)" +
                                 fresh_health + R"(,"restart":)" + fresh_restart + "}");

  // The byte 0xc3 opens a two-byte character, but "(" cannot continue one, so the path is invalid
  // although its last byte is plain ASCII.
  failed.stderr_path = std::filesystem::path(std::string("/logs/\xc3("));
  document::JsonWriter out;
  EXPECT_EQ(write_service_status(out, failed).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace corvane::reconciler
