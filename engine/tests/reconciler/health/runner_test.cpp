/*
 * Tests what surrounds every kind of health check: the failure counter, the times of the last and
 * next check, the completion event and the cap on the total duration. Instances carry the previous
 * counter in, and the returned HealthInfo carries the new one out. The manual clock stands still,
 * so time stamps can be compared exactly, while time limits on commands run out in real time. The
 * fixture's checker has no HTTP client, which one test uses to provoke an error.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "reconciler/health/health_fixture.hpp"

namespace corvane::reconciler::health {
namespace {

using namespace std::chrono_literals;
using testing::binary_instance;
using testing::events_named;
using testing::HealthFixture;
using testing::reason_of;
using testing::patient_timeout;
using testing::settings;

base::UtcTime at(const char* text) { return base::UtcTime::parse_rfc3339(text).value(); }

class Runner : public HealthFixture {
 protected:
  // Sets a known instant, so that the expected times below can be written out in full.
  Runner() { clock.set_utc(at("2025-03-01T12:00:00Z")); }

  Result<HealthInfo> check(const ServiceInstance& instance, const manifest::HealthCheckConfig& config) {
    return run(checker.check(instance, config));
  }
};

TEST_F(Runner, CountsFailuresUpAndResetsThemOnHealth) {
  ServiceInstance instance = binary_instance();
  // The instance is passed as const and keeps its 4, so both cases start from the same count: a
  // failure gives 5, a success 0.
  instance.status.health.consecutive_failures = 4;
  struct Case {
    const char* program;
    HealthStatus::Kind kind;
    std::uint32_t failures;
  };
  for (const Case& c : {Case{"false", HealthStatus::Kind::Unhealthy, 5}, Case{"true", HealthStatus::Kind::Healthy, 0}}) {
    SCOPED_TRACE(c.program);
    Result<HealthInfo> health =
        check(instance, settings(manifest::ExecCheck{{c.program}, std::nullopt}, patient_timeout(), "15s"));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status.kind(), c.kind);
    EXPECT_EQ(health->consecutive_failures, c.failures);
    // The next check is due one interval after the last: 12:00:00 plus "15s" is 12:00:15.
    EXPECT_EQ(health->last_check, at("2025-03-01T12:00:00Z"));
    EXPECT_EQ(health->next_check, at("2025-03-01T12:00:15Z"));
  }
  instance.status.health.consecutive_failures = UINT32_MAX;
  // The counter stops at its largest value. Wrapping round to 0 would make a service that has
  // failed for very long look as if it had just recovered.
  EXPECT_EQ(check(instance, settings(manifest::ExecCheck{{"false"}, std::nullopt}))->consecutive_failures, UINT32_MAX);
}

TEST_F(Runner, LogsCompletionAfterTheStepWithTheMethodsName) {
  struct Case {
    manifest::HealthCheckMethod method;
    const char* name;
  };
  // Each entry lacks what its method needs (a port, a command, a log path), so no server or
  // running program is required.
  const Case cases[] = {{manifest::HttpCheck{"/health", std::nullopt}, "http"},
                        {manifest::TcpCheck{std::nullopt}, "tcp"},
                        {manifest::ExecCheck{{}, std::nullopt}, "exec"},
                        {manifest::LogPatternCheck{"ready", true}, "log_pattern"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves only this case's events in the capture, so the last one is the completion of this
    // check.
    capture.clear();
    // Nothing to probe: each step answers without waiting; an http or tcp check without a port
    // finds nothing to check and fails nobody, the others report the instance unhealthy.
    Result<HealthInfo> health = check(binary_instance(), settings(c.method));
    ASSERT_TRUE(health);
    const bool nothing_to_check = c.method.as_http() != nullptr || c.method.as_tcp() != nullptr;
    EXPECT_EQ(health->status.is_unhealthy(), !nothing_to_check);
    EXPECT_EQ(health->consecutive_failures, nothing_to_check ? 0u : 1u);
    const std::vector<log::Event> events = capture.events();
    // At least one event from the step itself, followed by the completion event.
    ASSERT_GE(events.size(), 2u);
    const log::Event& last = events.back();
    EXPECT_EQ(last.message, "Health check completed");
    EXPECT_EQ(last.level, log::Level::Debug);
    EXPECT_EQ(last.target, "corvane::reconciler::health");
    EXPECT_EQ(last.field("service"), "api");
    EXPECT_EQ(last.field("method"), c.name);
    // Measured on the injected clock, which did not move.
    EXPECT_EQ(last.field("elapsed_ms"), "0");
  }
}

TEST_F(Runner, PassesTheStepsErrorOnAfterTheCompletionEvent) {
  // The checker was built without an HTTP client.
  Result<HealthInfo> health = check(binary_instance(8080), settings(manifest::HttpCheck{"/health", std::nullopt}));
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().kind(), ErrorKind::Network);
  EXPECT_TRUE(health.error().to_string().starts_with("Network error: "));
  // The completion event is logged even though the step failed, and the caller still receives the
  // error.
  EXPECT_EQ(capture.messages().back(), "Health check completed");
}

TEST_F(Runner, HttpWithoutAPortHasNoUrl) {
  // There is no client here either, yet no network error results: the missing port is noticed
  // before the client is needed.
  Result<HealthInfo> health = check(binary_instance(), settings(manifest::HttpCheck{"/health", std::nullopt}));
  ASSERT_TRUE(health);
  EXPECT_EQ(reason_of(health->status), "<unknown: No HTTP endpoint configured>");
  EXPECT_EQ(events_named(capture, "Performing HTTP health check").size(), 0u);
}

// A check cut at the cap is unhealthy, names the cap and counts as a failure.
TEST_F(Runner, ACheckCutAtItsCapIsAFailureNamingTheCap) {
  ServiceInstance instance = binary_instance();
  instance.status.health.consecutive_failures = 2;
  // The command's own limit of 60 s is far above the cap of 1 s, so the cap strikes first. The
  // reason then speaks of the health check and not of the command.
  Result<HealthInfo> health =
      run(checker.check_within(instance, settings(manifest::ExecCheck{{"sleep", "30"}, std::nullopt}, "60s"), 1s));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, HealthStatus::unhealthy("Health check timed out after 1s"));
  EXPECT_EQ(health->consecutive_failures, 3u);
  EXPECT_EQ(health->last_check, clock.now_utc());
  // The default interval of `settings`, 10 s, applies to a check that was cut off just as to one
  // that finished.
  EXPECT_EQ(health->next_check, clock.now_utc().plus(10s));

  // Starts from the same instance with its count of 2. A check that ends within the cap keeps its
  // own result, and being healthy it resets the count to 0.
  health = run(
      checker.check_within(instance, settings(manifest::ExecCheck{{"true"}, std::nullopt}), corvane::testing::patience));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, HealthStatus::healthy());
  EXPECT_EQ(health->consecutive_failures, 0u);
}

TEST_F(Runner, UnreadableTimeoutFallsBackToThreeSecondsSilently) {
  // "soon" is not a duration. The sleep of 30 s outlasts the fallback of 3 s, so the limit in use
  // shows up in the time-out event as 3000 ms.
  Result<HealthInfo> health =
      check(binary_instance(), settings(manifest::ExecCheck{{"sleep", "30"}, std::nullopt}, "soon"));
  ASSERT_TRUE(health);
  EXPECT_EQ(reason_of(health->status), "Command timed out");
  auto timed_out = events_named(capture, "Exec health check timed out");
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_EQ(timed_out[0].field("timeout_ms"), "3000");
  EXPECT_EQ(capture.events().size(), 3u) << "performing, timed out, completed; nothing about the bad text";
}

}  // namespace
}  // namespace corvane::reconciler::health
