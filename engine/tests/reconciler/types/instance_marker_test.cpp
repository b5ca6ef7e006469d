/*
 * Pins the text form of InstanceMarker and the behaviour around it: writing, reading, validation,
 * kind checks, repair of invalid UTF-8, touch and copying. Two fixed texts, one binary and one
 * static, must equal byte for byte what format_instance_marker writes for the sample markers. The
 * reading tests build most of their inputs from the same texts by swapping fragments, then check
 * either the parsed fields or the error message and its position. A change to the written layout
 * or to the sample markers therefore has to be matched in these texts. The tests share constants
 * only and need no order among themselves.
 */
#include "reconciler/types/instance_marker.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "reconciler/sample_markers.hpp"
#include "base/clock.hpp"

namespace corvane::reconciler {
namespace {

using corvane::reconciler::testing::at;
using corvane::reconciler::testing::binary_marker;
using corvane::reconciler::testing::static_marker;

// The same 64 letters that both texts spell out. Only the array-form case splices it in, since
// that record is typed by hand.
const std::string hash(64, 'a');

constexpr std::string_view binary_text = R"({
  "service_name": "api-gateway",
  "service_type": "binary",
  "service_runtime_hash": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "process": {
    "pid": 48211,
    "port": 8080,
    "binary_path": "/var/lib/corvane/cache/services/api-gateway/0123456789abcdef/extracted/bin/gateway",
    "env": {
      "LOG_LEVEL": "info"
    },
    "args": [
      "--listen",
      "0.0.0.0:8080"
    ],
    "started_at": "2025-03-01T12:00:00.123456789Z",
    "stdout_path": "/var/lib/corvane/services/api-gateway/stdout.log",
    "stderr_path": "/var/lib/corvane/services/api-gateway/stderr.log"
  },
  "static_info": null,
  "health": {
    "status": "unknown",
    "consecutive_failures": 0,
    "last_check": null,
    "next_check": "2025-03-01T12:00:10.123456789Z"
  },
  "restart": {
    "count": 0,
    "last_restart": null,
    "next_eligible": null,
    "consecutive_failures": 0
  },
  "created_at": "2025-03-01T12:00:00.124Z",
  "updated_at": "2025-03-01T12:00:00.125310Z"
})";

// Covers what the binary text does not: a null process, a status_reason with escaped quotes, and
// times on a whole second, which are written with no fraction at all. The value .000250 keeps six
// digits because digits are dropped in groups of three.
constexpr std::string_view static_text = R"({
  "service_name": "web",
  "service_type": "static",
  "service_runtime_hash": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "process": null,
  "static_info": {
    "port": 3000,
    "extracted_path": "/var/lib/corvane/cache/services/web/fedcba9876543210/extracted",
    "root_path": "/",
    "mounted_at": "2025-03-01T12:00:00Z"
  },
  "health": {
    "status": "unhealthy",
    "status_reason": "HTTP 503 \"down\"",
    "consecutive_failures": 2,
    "last_check": "2025-03-01T12:05:00.250Z",
    "next_check": null
  },
  "restart": {
    "count": 1,
    "last_restart": "2025-03-01T12:01:00Z",
    "next_eligible": "2025-03-01T12:02:00.000250Z",
    "consecutive_failures": 3
  },
  "created_at": "2025-03-01T12:00:00Z",
  "updated_at": "2025-03-01T12:05:00Z"
})";

// The text with its only occurrence of `from` replaced; fails the test when `from` is not there once.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  // This local hides the imported at() helper inside the function.
  const auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // When the fragment is missing, at + 1 wraps round to 0, so this search repeats the first one
  // and passes, leaving the failure to the check above.
  EXPECT_EQ(out.find(from, at + 1), std::string::npos) << from;
  // The expectations above record a failure but do not stop the function, and replacing at npos
  // would throw. Guarding it lets the remaining cases still run, with the text left unchanged.
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

TEST(InstanceMarkerText, BinaryAndStaticRecordsAreWrittenExactly) {
  EXPECT_EQ(format_instance_marker(binary_marker()).value(), binary_text);
  EXPECT_EQ(format_instance_marker(static_marker()).value(), static_text);
}

TEST(InstanceMarkerText, EmptyCollectionsAndAbsentPortAreWrittenCompactly) {
  InstanceMarker marker = binary_marker();
  marker.process->env.clear();
  marker.process->args.clear();
  marker.process->port.reset();
  const std::string text = format_instance_marker(marker).value();
  // The searched pieces include the comma, so an empty collection has to open and close on one
  // line, and an absent port has to be written as null instead of being left out.
  EXPECT_NE(text.find("\"port\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"env\": {},"), std::string::npos);
  EXPECT_NE(text.find("\"args\": [],"), std::string::npos);
  EXPECT_EQ(parse_instance_marker(text).value(), marker);
}

TEST(InstanceMarkerText, WrittenRecordsReadBackEqual) {
  // The braced list keeps both temporaries alive for the whole loop, so the reference stays valid.
  for (const InstanceMarker& marker : {binary_marker(), static_marker()}) {
    EXPECT_EQ(parse_instance_marker(format_instance_marker(marker).value()).value(), marker);
  }
}

TEST(InstanceMarkerText, WritingRefusesWhatCouldNotBeReadBack) {
  InstanceMarker bad_path = binary_marker();
  // The byte 0xff cannot occur in UTF-8. A path is refused here and not repaired, since a replaced
  // byte would name a different file.
  bad_path.process->stdout_path = std::string("/logs/\xff.log");
  EXPECT_EQ(format_instance_marker(bad_path).error(), "path contains invalid UTF-8 characters");

  InstanceMarker far_future = static_marker();
  // This is the first second after 9999-12-31T23:59:59Z, which is 253402300799, so it tests the
  // upper limit from just outside. The message shows the five-digit year with a plus sign.
  far_future.restart.next_eligible = base::UtcTime::from_unix_seconds(253402300800);  // 10000-01-01
  EXPECT_EQ(format_instance_marker(far_future).error(),
            "date-time +10000-01-01T00:00:00Z lies outside the years 0000 to 9999");
}

TEST(InstanceMarkerText, ReadingAcceptsLenientForms) {
  struct Case {
    const char* name;
    std::string text;
    // Run on the parsed record. A null pointer marks the case whose text must be refused. The
    // lambdas convert to this type because they capture nothing.
    void (*check)(const InstanceMarker&);
  };
  // The texts are built while this table is filled, before any case name is traced, so a fragment
  // that replaced() cannot find is reported by its own text. Repeats are treated in three ways:
  // unknown keys may recur, a repeated env name keeps the later value, and a repeated record field
  // is an error.
  const Case cases[] = {
      {"null port", replaced(binary_text, R"("port": 8080,)", R"("port": null,)"),
       [](const InstanceMarker& m) { EXPECT_FALSE(m.process->port); }},
      {"missing port", replaced(binary_text, R"("port": 8080,)", ""),
       [](const InstanceMarker& m) { EXPECT_FALSE(m.process->port); }},
      {"missing process", replaced(static_text, R"("process": null,)", ""),
       [](const InstanceMarker& m) { EXPECT_FALSE(m.process); }},
      {"missing static_info and restart times",
       replaced(replaced(binary_text, R"("static_info": null,)", ""), R"("last_restart": null,)", ""),
       [](const InstanceMarker& m) {
         // Both keys were cut from the text, and a missing optional key reads the same as an
         // explicit null.
         EXPECT_FALSE(m.static_info);
         EXPECT_FALSE(m.restart.last_restart);
       }},
      {"unknown keys at every level, repeated",
       replaced(replaced(replaced(binary_text, R"("pid": 48211,)", R"("pid": 48211, "extra": [1, {"x": null}], "extra": 2,)"),
                         R"("count": 0,)", R"("count": 0, "note": "x",)"),
                R"("static_info": null,)", R"("static_info": null, "version": 7,)"),
       [](const InstanceMarker& m) { EXPECT_EQ(m, binary_marker()); }},
      {"offset and lower-case forms are converted to UTC",
       replaced(replaced(binary_text, R"("created_at": "2025-03-01T12:00:00.124Z")",
                         R"("created_at": "2025-01-01T01:00:00+01:00")"),
                R"("updated_at": "2025-03-01T12:00:00.125310Z")", R"("updated_at": "2025-01-01 12:00:00.5z")"),
       [](const InstanceMarker& m) {
         // 01:00 at offset +01:00 is midnight in UTC, and the offset itself is not kept.
         EXPECT_EQ(m.created_at.to_rfc3339(), "2025-01-01T00:00:00Z");
         // The input had a space in place of T, a lower-case z and the fraction .5, which is
         // written back as .500.
         EXPECT_EQ(m.updated_at.to_rfc3339(), "2025-01-01T12:00:00.500Z");
       }},
      {"env repeats keep the later value",
       replaced(binary_text, R"("LOG_LEVEL": "info")", R"("LOG_LEVEL": "info", "LOG_LEVEL": "debug")"),
       [](const InstanceMarker& m) { EXPECT_EQ(m.process->env.at("LOG_LEVEL"), "debug"); }},
      {"white space after the record", std::string(binary_text) + " \n\t\r\n",
       [](const InstanceMarker& m) { EXPECT_EQ(m, binary_marker()); }},
      {"array forms of every record",
       R"(["web", "static", ")" + hash + R"(", null, [3000, "/x", "/", "2025-03-01T12:00:00Z"],
          {"status": "healthy", "consecutive_failures": 0},
          [4, null, "2025-03-01T12:02:00Z", 1], "2025-03-01T12:00:00Z", "2025-03-01T12:00:00Z"])",
       [](const InstanceMarker& m) {
         // Array elements are matched to fields by position, so null stands for process and the
         // next array for static_info. Health stays an object in this text because it has no array
         // form.
         EXPECT_EQ(m.static_info->extracted_path, "/x");
         EXPECT_EQ(m.restart.count, 4u);
         // The restart array holds count, last_restart, next_eligible and consecutive_failures in
         // that order, so [4, null, time, 1] gives a count of 4 and no last restart.
         EXPECT_EQ(m.restart.next_eligible, at("2025-03-01T12:02:00Z"));
         EXPECT_EQ(m.health.status, HealthStatus::healthy());
       }},
      {"array form of the process part",
       replaced(binary_text, R"("static_info": null,)",
                R"("static_info": null, "process": [1, null, "/b", {}, [], "2025-03-01T12:00:00Z", "/o", "/e"],)"),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto marker = parse_instance_marker(c.text);
    if (!c.check) {
      // A second "process" is a repeat even when the first was an object.
      ASSERT_FALSE(marker);
      EXPECT_NE(marker.error().message.find("duplicate field `process`"), std::string::npos);
      continue;
    }
    // Stops here on a failed parse, because the check below dereferences the result.
    ASSERT_TRUE(marker) << marker.error().to_string();
    c.check(*marker);
  }
}

TEST(InstanceMarkerText, WritingBackDropsUnknownKeys) {
  // The inserted key also breaks the usual one-key-per-line layout. Comparing with binary_text
  // shows that neither the unknown key nor the input's spacing survives a read and a write.
  const std::string text = replaced(binary_text, R"("pid": 48211,)", R"("pid": 48211, "extra": true,)");
  EXPECT_EQ(format_instance_marker(parse_instance_marker(text).value()).value(), binary_text);
}

TEST(InstanceMarkerText, ReadingRefusesBadRecords) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // a part of the message
  };
  // Seven values, one short of the eight a process needs: the last path is left out.
  const std::string process_array = R"([1, null, "/b", {}, [], "2025-03-01T12:00:00Z", "/o"])";
  // Numbers sit just past their limits: 4294967296 is 2^32 and 65536 is 2^16. With service_type
  // and created_at both removed, the error names service_type, the earlier field, whatever order
  // the cuts were made in. Where "restart": { becomes "restart": true, "r": {, the rest of the old
  // object hangs under an unknown key, so the text stays valid JSON and only the type is wrong.
  // The array given for health comes before the real health, so its type is refused before any
  // repeat is met.
  const Case cases[] = {
      {"missing health", replaced(binary_text, R"("health": {
    "status": "unknown",
    "consecutive_failures": 0,
    "last_check": null,
    "next_check": "2025-03-01T12:00:10.123456789Z"
  },)",
                                  ""),
       "missing field `health`"},
      {"first missing key in field order",
       replaced(replaced(binary_text, R"("created_at": "2025-03-01T12:00:00.124Z",)", ""), R"("service_type": "binary",)",
                ""),
       "missing field `service_type`"},
      {"service_name twice", replaced(binary_text, R"("service_type": "binary",)", R"("service_type": "binary", "service_name": "x",)"),
       "duplicate field `service_name`"},
      {"negative pid", replaced(binary_text, "48211", "-1"), "invalid value: integer `-1`, expected u32"},
      {"pid beyond 32 bits", replaced(binary_text, "48211", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"pid with a fraction", replaced(binary_text, "48211", "48211.5"), "invalid type: floating point `48211.5`, expected u32"},
      {"pid huge", replaced(binary_text, "48211", "1e400"), ""},
      {"pid beyond 64 bits", replaced(binary_text, "48211", "18446744073709551616"), ""},
      {"port beyond 16 bits", replaced(binary_text, R"("port": 8080)", R"("port": 65536)"),
       "invalid value: integer `65536`, expected u16"},
      {"static port null", replaced(static_text, R"("port": 3000)", R"("port": null)"), "invalid type: null, expected u16"},
      {"count negative", replaced(static_text, R"("count": 1)", R"("count": -3)"), "expected u32"},
      {"required text null", replaced(binary_text, R"("service_name": "api-gateway")", R"("service_name": null)"),
       "invalid type: null, expected a string"},
      {"name of another type", replaced(binary_text, R"("service_name": "api-gateway")", R"("service_name": 7)"),
       "invalid type: integer `7`, expected a string"},
      {"date-time without zone",
       replaced(binary_text, R"("created_at": "2025-03-01T12:00:00.124Z")", R"("created_at": "2025-01-01T12:00:00")"),
       "invalid date-time"},
      {"date-time of another type", replaced(binary_text, R"("created_at": "2025-03-01T12:00:00.124Z")", R"("created_at": 0)"),
       "invalid type: integer `0`"},
      {"env value not text", replaced(binary_text, R"("LOG_LEVEL": "info")", R"("LOG_LEVEL": 1)"),
       "invalid type: integer `1`, expected a string"},
      {"args not a list", replaced(binary_text, R"("args": [
      "--listen",
      "0.0.0.0:8080"
    ],)",
                                   R"("args": "--listen",)"),
       "expected a sequence"},
      {"record of another type", "\"record\"", "expected struct InstanceMarker"},
      {"process of another type", replaced(static_text, R"("process": null)", R"("process": 5)"),
       "invalid type: integer `5`, expected struct ProcessInfo"},
      {"static part of another type", replaced(binary_text, R"("static_info": null)", R"("static_info": "x")"),
       "expected struct StaticInfo"},
      {"restart of another type", replaced(binary_text, R"("restart": {)", R"("restart": true, "r": {)"),
       "invalid type: boolean `true`, expected struct RestartInfo"},
      {"health has no array form", replaced(static_text, R"("process": null,)", R"("health": [], "process": null,)"),
       "invalid type: sequence, expected struct HealthInfo"},
      {"record array too short", R"(["web"])", "invalid length 1, expected struct InstanceMarker with 9 elements"},
      {"process array too short", replaced(static_text, R"("process": null)", R"("process": )" + process_array),
       "invalid length 7, expected struct ProcessInfo with 8 elements"},
      {"static array too long",
       replaced(binary_text, R"("static_info": null)", R"("static_info": [1, "/x", "/", "2025-03-01T12:00:00Z", 5])"),
       "invalid length 5, expected struct StaticInfo with 4 elements"},
      {"restart array too short", replaced(binary_text, R"("restart": {)", R"("restart": [0, null, null], "r": {)"),
       "invalid length 3, expected struct RestartInfo with 4 elements"},
      {"second value after the record", std::string(binary_text) + " {}", ""},
      {"truncated", std::string(binary_text.substr(0, binary_text.size() / 2)), ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto marker = parse_instance_marker(c.text);
    ASSERT_FALSE(marker);
    EXPECT_NE(marker.error().message.find(c.error), std::string::npos) << marker.error().message;
    // Every refusal must carry a line number, including those for a wrong type or a missing field,
    // where the JSON itself is well formed.
    EXPECT_NE(marker.error().position.line, 0u) << marker.error().to_string();
  }
}

TEST(InstanceMarkerValidation, FirstFailedCheckInOrderDecides) {
  struct Case {
    const char* name;
    // Applied to a fresh binary_marker(), so a case for a static record has to replace the whole
    // marker first.
    void (*change)(InstanceMarker&);
    const char* error;  // nullptr: valid
  };
  // Cases that break two rules fix the order of the checks: the type word comes before the name,
  // and the name before the hash. The type word is compared with its case, so 'Binary' is refused.
  const Case cases[] = {
      {"binary record", [](InstanceMarker&) {}, nullptr},
      {"static record", [](InstanceMarker& m) { m = static_marker(); }, nullptr},
      {"capitalised type", [](InstanceMarker& m) { m.service_type = "Binary"; },
       "Invalid service_type: 'Binary'. Must be 'binary' or 'static'"},
      {"invalid type before empty name",
       [](InstanceMarker& m) {
         // Both the type and the name are bad now, and only the type may be reported.
         m.service_type = "docker";
         m.service_name.clear();
       },
       "Invalid service_type: 'docker'. Must be 'binary' or 'static'"},
      {"binary with only a static part",
       [](InstanceMarker& m) {
         // A static part does not make up for the lost process: the type word alone decides which
         // part is required.
         m.static_info = static_marker().static_info;
         m.process.reset();
       },
       "Binary service missing process information"},
      {"static without its part", [](InstanceMarker& m) {
         m = static_marker();
         m.static_info.reset();
       },
       "Static service missing static information"},
      {"static with both parts", [](InstanceMarker& m) {
         m = static_marker();
         // The required static part is present, so the refusal comes from the extra process alone.
         m.process = binary_marker().process;
       },
       "Service cannot have both process and static information"},
      {"empty name before empty hash",
       [](InstanceMarker& m) {
         m.service_name.clear();
         m.service_runtime_hash.clear();
       },
       "Service name cannot be empty"},
      {"empty hash", [](InstanceMarker& m) { m.service_runtime_hash.clear(); }, "Service runtime hash cannot be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceMarker marker = binary_marker();
    c.change(marker);
    // Copied after the change, so the comparison below shows that validate() leaves even an
    // invalid record as it was.
    const InstanceMarker before = marker;
    auto valid = marker.validate();
    EXPECT_EQ(marker, before);
    if (c.error == nullptr) {
      EXPECT_TRUE(valid) << valid.error();
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error(), c.error);
    }
  }
}

TEST(InstanceMarkerKind, NeedsTheExactWordAndItsPart) {
  InstanceMarker binary = binary_marker();
  EXPECT_TRUE(binary.is_binary());
  EXPECT_FALSE(binary.is_static());
  // The type word still says "binary", yet without its part the record counts as neither kind.
  // Code that branches on is_binary() and is_static() must allow for both being false.
  binary.process.reset();
  EXPECT_FALSE(binary.is_binary());

  InstanceMarker shouting = binary_marker();
  // The word is matched exactly, so another case fails even though the process part is there.
  shouting.service_type = "BINARY";
  EXPECT_FALSE(shouting.is_binary());

  InstanceMarker web = static_marker();
  EXPECT_TRUE(web.is_static());
  web.static_info.reset();
  EXPECT_FALSE(web.is_static());
}

TEST(InstanceMarkerText, InvalidUtf8InTextFieldsBecomesReplacementCharacters) {
  InstanceMarker binary = corvane::reconciler::testing::binary_marker("api");
  // One stray byte becomes one U+FFFD, and the letters before it are kept.
  binary.service_runtime_hash = "abc\xff";
  // Names as well as values of env are repaired. The bytes 0xc0 0xaf cannot begin or form a valid
  // character, so each is replaced separately, giving two marks, while the valid é in the other
  // entry must stay untouched.
  binary.process->env = {{"K\xfe", "v\xc0\xaf"}, {"PLAIN", "caf\u00e9"}};
  binary.process->args = {"--name", "caf\xe9"};
  binary.replace_invalid_utf8();
  EXPECT_EQ(binary.service_runtime_hash, "abc\uFFFD");
  EXPECT_EQ(binary.process->env,
            (std::map<std::string, std::string>{{"K\uFFFD", "v\uFFFD\uFFFD"}, {"PLAIN", "caf\u00e9"}}));
  EXPECT_EQ(binary.process->args, (std::vector<std::string>{"--name", "caf\uFFFD"}));
  // Once repaired, the record passes through writing and reading without further change.
  EXPECT_EQ(parse_instance_marker(format_instance_marker(binary).value()).value(), binary);

  InstanceMarker web = corvane::reconciler::testing::static_marker("web");
  // The static part is repaired too, not just the process part.
  web.static_info->root_path = "/\xff";
  web.replace_invalid_utf8();
  EXPECT_EQ(web.static_info->root_path, "/\uFFFD");

  // The name says where the record lives; a caller refuses a bad one instead.
  InstanceMarker odd = corvane::reconciler::testing::static_marker("caf\xe9");
  odd.replace_invalid_utf8();
  EXPECT_EQ(odd.service_name, "caf\xe9");
}

TEST(InstanceMarkerTouch, ChangesOnlyUpdatedAt) {
  // The wall time is set by hand, so the expected stamp is exact and does not depend on when the
  // test runs.
  base::ManualClock clock(at("2026-02-03T04:05:06.007Z"), std::chrono::steady_clock::time_point{});
  InstanceMarker marker = binary_marker();
  // Copied before touch(), then given the new time by hand. Comparing whole records catches a
  // change to any other field that equality covers.
  InstanceMarker expected = marker;
  expected.updated_at = at("2026-02-03T04:05:06.007Z");
  marker.touch(clock);
  EXPECT_EQ(marker, expected);
  EXPECT_EQ(marker.created_at, binary_marker().created_at);
}

TEST(InstanceMarkerCopy, IsIndependentOfItsSource) {
  const InstanceMarker original = binary_marker();
  InstanceMarker copy = original;
  // Changes reach into the nested map, the list and the health status, where shared storage would
  // show. The source is then compared with a newly built sample, not with the copy.
  copy.process->env["EXTRA"] = "1";
  copy.process->args.push_back("--verbose");
  copy.health.status = HealthStatus::unhealthy("down");
  EXPECT_EQ(original, binary_marker());
}

}  // namespace
}  // namespace corvane::reconciler
