/*
 * Fixes the JSON form of HealthInfo in both directions, and its debug text. compact() writes a
 * value, read() parses text and passes it to read_health_info, and the round trips compare the
 * two. The status is not a nested object: its kind and reason lie beside the counts and times as
 * status and status_reason, so the reader has to check which reason goes with which kind.
 */
#include "reconciler/types/health_info.hpp"

#include <string>

#include <gtest/gtest.h>

#include "reconciler/sample_markers.hpp"
#include "document/json_reader.hpp"

namespace corvane::reconciler {
namespace {

using corvane::reconciler::testing::at;

// Failure can come from either stage, malformed JSON or a wrong shape; read_failure brings the
// first into the same result type as the second.
document::ReadResult<HealthInfo> read(std::string_view text) {
  auto value = document::read_json(text);
  if (!value) return document::read_failure(value.error());
  return read_health_info(*value);
}

// A failed write is reported by the expectation but does not stop the test, so the comparison in
// the caller still runs.
std::string compact(const HealthInfo& health) {
  document::JsonWriter out;
  EXPECT_TRUE(write_health_info(out, health));
  return out.take();
}

TEST(HealthInfoJson, StatusIsFlattenedAndTimesAreAlwaysWritten) {
  struct Case {
    HealthInfo health;
    const char* text;
  };
  // status_reason is left out for healthy and for unknown without a reason, but written for
  // unhealthy even when it is empty. 4294967295 is the largest count a u32 holds.
  const Case cases[] = {
      {HealthInfo{}, R"({"status":"unknown","consecutive_failures":0,"last_check":null,"next_check":null})"},
      {HealthInfo{HealthStatus::healthy(), 0, at("2025-03-01T08:15:00Z"), at("2025-03-01T08:15:10.250Z")},
       R"({"status":"healthy","consecutive_failures":0,"last_check":"2025-03-01T08:15:00Z","next_check":"2025-03-01T08:15:10.250Z"})"},
      {HealthInfo{HealthStatus::unknown("No HTTP endpoint configured"), 0, {}, {}},
       R"({"status":"unknown","status_reason":"No HTTP endpoint configured","consecutive_failures":0,"last_check":null,"next_check":null})"},
      {HealthInfo{HealthStatus::unhealthy(""), 4294967295u, {}, {}},
       R"({"status":"unhealthy","status_reason":"","consecutive_failures":4294967295,"last_check":null,"next_check":null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(c.health), c.text);
    EXPECT_EQ(read(c.text).value(), c.health);
  }
}

TEST(HealthStatus, UnhealthyReasonIsMadeValidUtf8) {
  // A reason quoting a child's output may hold any bytes; the record file must still read back.
  const HealthInfo down{HealthStatus::unhealthy("exit 1: caf\xe9 \xff\xfe ok"), 1, {}, {}};
  // The replacement happens when the status is built, one U+FFFD for each bad byte: the lone \xe9
  // gives one and \xff\xfe gives two. That is why the value read back equals the one in memory.
  EXPECT_EQ(down.status.reason(), "exit 1: caf\uFFFD \uFFFD\uFFFD ok");
  EXPECT_EQ(read(compact(down)).value(), down);
  // Text that is already valid passes through unchanged.
  EXPECT_EQ(HealthStatus::unhealthy("caf\u00e9").reason(), "caf\u00e9");
}

TEST(HealthInfoJson, ReadsStatusKeysInAnyPlace) {
  const HealthInfo down{HealthStatus::unhealthy("timeout"), 3, {}, {}};
  // The reason comes before the status here, so it has to be kept until the kind is known. The
  // unknown key "x" is skipped, and the absent times read as empty.
  EXPECT_EQ(read(R"({"status_reason":"timeout","consecutive_failures":3,"x":1,"status":"unhealthy"})").value(), down);
  EXPECT_EQ(read(R"({"status":"healthy","status_reason":null,"consecutive_failures":0})").value().status,
            HealthStatus::healthy());
  // The "status" inside the unknown field belongs to that field's value; it counts neither as a
  // duplicate nor as a status of the wrong type.
  const HealthInfo ignored = read(R"({"status":"unknown","consecutive_failures":1,"extra":{"status":5}})").value();
  EXPECT_EQ(ignored, (HealthInfo{HealthStatus::unknown(), 1, {}, {}}));
}

TEST(HealthInfoJson, RefusesBadStatusAndCounts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The reason rule works both ways: healthy takes null but no string, and unhealthy needs a
  // string and refuses null or a missing key. The counts -1 and 4294967296 lie one step outside
  // either end of the u32 range.
  const Case cases[] = {
      {R"({"status":"Healthy","consecutive_failures":0})",
       "unknown variant `Healthy`, expected one of `unknown`, `healthy`, `unhealthy`"},
      {R"({"status":"healthy","status_reason":"x","consecutive_failures":0})",
       "invalid type: string \"x\", expected null"},
      {R"({"status":"unhealthy","consecutive_failures":0})", "missing field `status_reason`"},
      {R"({"status":"unhealthy","status_reason":null,"consecutive_failures":0})", "invalid type: null, expected a string"},
      {R"({"status":"unhealthy","status_reason":7,"consecutive_failures":0})", "invalid type: integer `7`, expected a string"},
      {R"({"consecutive_failures":0})", "missing field `status`"},
      {R"({"status":"healthy"})", "missing field `consecutive_failures`"},
      {R"({"status":"healthy","status":"healthy","consecutive_failures":0})", "duplicate field `status`"},
      {R"({"status":"unhealthy","status_reason":"a","status_reason":"b","consecutive_failures":0})",
       "duplicate field `status_reason`"},
      {R"({"status":"healthy","consecutive_failures":0,"last_check":null,"last_check":null})", "duplicate field `last_check`"},
      {R"({"status":"healthy","consecutive_failures":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"status":"healthy","consecutive_failures":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"status":"healthy","consecutive_failures":0,"next_check":"tomorrow"})", "invalid date-time"},
      {R"({"status":1,"consecutive_failures":0})", "invalid type: integer `1`, expected variant identifier"},
      {R"(["healthy",0,null,null])", "invalid type: sequence, expected struct HealthInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto health = read(c.text);
    ASSERT_FALSE(health);
    // Looks for the expected text anywhere in the message, so the reader may put more around it.
    EXPECT_NE(health.error().message.find(c.error), std::string::npos) << health.error().message;
  }
}

TEST(HealthInfoDebug, RendersFieldsInDeclarationOrder) {
  EXPECT_EQ(debug_text(HealthInfo{}),
            "HealthInfo { status: Unknown, consecutive_failures: 0, last_check: None, next_check: None }");
  // The reason is printed as a quoted string with its quotes and newline escaped, which keeps the
  // output on one line. A time that is set appears inside Some, an empty one as None.
  EXPECT_EQ(debug_text(HealthInfo{HealthStatus::unhealthy("bad \"gateway\"\n"), 2, at("2025-03-01T08:15:00Z"), {}}),
            "HealthInfo { status: Unhealthy(\"bad \\\"gateway\\\"\\n\"), consecutive_failures: 2, "
            "last_check: Some(2025-03-01T08:15:00Z), next_check: None }");
  EXPECT_EQ(debug_text(HealthStatus::healthy()), "Healthy");
}

}  // namespace
}  // namespace corvane::reconciler
