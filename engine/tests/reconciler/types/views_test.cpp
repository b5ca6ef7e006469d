/*
 * Pins the words and JSON that the smaller reconciler types show to the outside: service states,
 * the reconciler's summary, log entries and the debug text of actions. Each test builds a value,
 * passes it to its writer or formatter and compares the complete text, so a renamed word, a moved
 * key or a changed escape fails here.
 */
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reconciler/types/log_entry.hpp"
#include "reconciler/types/reconcile_action.hpp"
#include "reconciler/types/reconciler_status.hpp"
#include "reconciler/sample_markers.hpp"
#include "reconciler/types/service_state.hpp"

namespace corvane::reconciler {
namespace {

using corvane::reconciler::testing::at;

// The table is written out by hand, so a new state is not covered until a row is added.
TEST(ServiceState, IsShownAndWrittenCapitalised) {
  const std::pair<ServiceState, const char*> cases[] = {
      {ServiceState::Stopped, "Stopped"},   {ServiceState::Downloading, "Downloading"},
      {ServiceState::Starting, "Starting"}, {ServiceState::Running, "Running"},
      {ServiceState::Stopping, "Stopping"}, {ServiceState::Failed, "Failed"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(fmt::format("{}", state), text);
    document::JsonWriter out;
    write_service_state(out, state);
    // The JSON form is the display word in quotes, so changing one without the other fails.
    EXPECT_EQ(out.text(), fmt::format("\"{}\"", text));
  }
  EXPECT_EQ(fmt::format("dependency '{}' is not running (state: {})", "db", ServiceState::Stopping),
            "dependency 'db' is not running (state: Stopping)");
}

TEST(ReconcilerStatus, WritesEveryKeyInOrder) {
  // A default status must still write each key, with null for the absent version and times and 0
  // for the counts.
  ReconcilerStatus status;
  document::JsonWriter empty;
  ASSERT_TRUE(write_reconciler_status(empty, status));
  EXPECT_EQ(empty.text(),
            R"({"status":"stopped","manifest_version":null,"last_reconciliation_at":null,"next_reconciliation_at":null,)"
            R"("services_total":0,"services_running":0,"services_stopped":0,"services_failed":0,"services_starting":0,)"
            R"("services_downloading":0,"services_initializing":0,"services_not_supported":0})");

  // Values are given by position, so the counters differ from one another to expose a swapped
  // pair. The last one is 2^64 - 1, which must be written in full, without a sign or rounding.
  status = ReconcilerStatus{ReconcilerStatusEnum::Running, "1.2.0", at("2025-03-01T12:00:00Z"), at("2025-03-01T12:00:30Z"),
                            8, 1, 2, 3, 4, 5, 6, 18446744073709551615u};
  document::JsonWriter full;
  ASSERT_TRUE(write_reconciler_status(full, status));
  EXPECT_EQ(full.text(),
            R"({"status":"running","manifest_version":"1.2.0","last_reconciliation_at":"2025-03-01T12:00:00Z",)"
            R"("next_reconciliation_at":"2025-03-01T12:00:30Z","services_total":8,"services_running":1,)"
            R"("services_stopped":2,"services_failed":3,"services_starting":4,"services_downloading":5,)"
            R"("services_initializing":6,"services_not_supported":18446744073709551615})");
}

TEST(LogEntry, WritesItsFourKeysWithTheSourceInLowerCase) {
  const std::pair<LogSource, const char*> sources[] = {
      {LogSource::Stdout, "stdout"}, {LogSource::Stderr, "stderr"}, {LogSource::System, "system"}};
  for (const auto& [source, word] : sources) {
    document::JsonWriter out;
    // The fraction .5 is written as .500, and the quotes in the message must come out escaped.
    ASSERT_TRUE(write_log_entry(out, LogEntry{at("2025-03-01T12:00:00.5Z"), "INFO", "ready \"now\"", source}));
    // Doubled braces are fmt's way of writing a literal brace; the single pair takes the source
    // word.
    EXPECT_EQ(out.text(), fmt::format(R"({{"timestamp":"2025-03-01T12:00:00.500Z","level":"INFO",)"
                                      R"("message":"ready \"now\"","source":"{}"}})",
                                      word));
  }
}

TEST(ReconcileAction, DebugTextQuotesTheWaitingReason) {
  EXPECT_EQ(debug_text(ReconcileAction::start()), "Start");
  EXPECT_EQ(debug_text(ReconcileAction::stop()), "Stop");
  EXPECT_EQ(debug_text(ReconcileAction::restart()), "Restart");
  EXPECT_EQ(debug_text(ReconcileAction::health_check()), "HealthCheck");
  EXPECT_EQ(debug_text(ReconcileAction::nothing()), "Nothing");
  // Single quotes pass through unescaped inside the double-quoted reason.
  EXPECT_EQ(debug_text(ReconcileAction::waiting_for_dependency("dependency 'db' not found")),
            "WaitingForDependency(\"dependency 'db' not found\")");
  EXPECT_EQ(debug_text(ReconcileAction::waiting_for_dependency("a\\b \"c\"\t\x01")),
            "WaitingForDependency(\"a\\\\b \\\"c\\\"\\t\\u{1}\")");
}

}  // namespace
}  // namespace corvane::reconciler
