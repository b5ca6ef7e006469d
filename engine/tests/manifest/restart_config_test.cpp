/*
 * Checks the restart policy of a service from text to value and back, and then the validation of
 * its two delays. Reading keeps delays as plain strings, so a malformed duration is not noticed
 * until validate() is called. Expected values and messages are spelled out in tables that cover
 * both JSON and YAML.
 */
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/restart_config.hpp"
#include "manifest_test_support.hpp"

namespace corvane::manifest {
namespace {

using ::testing::StartsWith;

// Binds the restart reader to the shared text helper, so that both reading tests differ only in
// what they expect.
document::ReadResult<RestartConfig> read_restart(Format format, std::string_view text) {
  return read_text(format, text, read_restart_config);
}

TEST(RestartReading, EachAbsentKeyTakesItsDefault) {
  struct Case {
    Format format;
    std::string text;
    RestartConfig expected;
  };
  // Setting one key leaves the defaults of the others in place. A given 0 for attempts is kept and
  // not mistaken for an absent value, and a bare YAML `30` is taken as the string "30".
  const Case cases[] = {
      {Format::Json, "{}", RestartConfig{RestartMode::Limited, 3, "15s", "5m"}},
      {Format::Json, R"({"mode": "always"})", RestartConfig{RestartMode::Always, 3, "15s", "5m"}},
      {Format::Json, R"({"attempts": 0, "other": [1, 2], "max_delay": "1h"})", RestartConfig{RestartMode::Limited, 0, "15s", "1h"}},
      {Format::Yaml, "mode: never\ndelay: 30\n", RestartConfig{RestartMode::Never, 3, "30", "5m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_restart(c.format, c.text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, c.expected);
  }
  // The defaults are also available as functions, which must agree with what the reader fills in.
  EXPECT_EQ(default_restart_delay(), "15s");
  EXPECT_EQ(default_restart_max_delay(), "5m");
}

TEST(RestartReading, RefusesWithTheReadersMessages) {
  struct Case {
    Format format;
    std::string text;
    std::string message;
  };
  // 4294967296 is 2^32, one more than a u32 can hold, so it is an invalid value, just like -1. A
  // fraction such as 1.5 is an invalid type instead. The number 1 as mode fails differently per
  // format: JSON sees an integer where an enum belongs, while YAML sees the word `1`, which is not
  // among the known ones.
  const Case cases[] = {
      {Format::Json, R"({"mode": "Limited"})", "unknown variant `Limited`, expected one of `never`, `limited`, `always`"},
      {Format::Json, R"({"mode": 1})", "invalid type: integer `1`, expected enum RestartMode"},
      {Format::Json, R"({"mode": "never", "mode": "never"})", "duplicate field `mode`"},
      {Format::Json, R"({"attempts": -1})", "invalid value: integer `-1`, expected u32"},
      {Format::Json, R"({"attempts": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {Format::Json, R"({"attempts": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {Format::Json, R"({"delay": 15})", "invalid type: integer `15`, expected a string"},
      {Format::Json, R"("always")", "invalid type: string \"always\", expected struct RestartConfig"},
      {Format::Json, R"(null)", "invalid type: null, expected struct RestartConfig"},
      {Format::Json, R"(["never", 1, "1s", "2s"])", "invalid type: sequence, expected struct RestartConfig"},
      {Format::Yaml, "- always\n", "invalid type: sequence, expected struct RestartConfig"},
      {Format::Yaml, "mode: 1\n", "unknown variant `1`, expected one of `never`, `limited`, `always`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_message(read_restart(c.format, c.text)), c.message);
  }
}

TEST(RestartWriting, WritesAllFourKeysInOrder) {
  EXPECT_EQ(json_of(write_restart_config, RestartConfig{}),
            R"({"mode":"limited","attempts":3,"delay":"15s","max_delay":"5m"})");
  // The writer does not validate: an empty delay and the meaningless "x" are written as they are
  // held, and no key is left out.
  EXPECT_EQ(json_of(write_restart_config, RestartConfig{RestartMode::Never, 0, "", "x"}),
            R"({"mode":"never","attempts":0,"delay":"","max_delay":"x"})");
}

TEST(RestartValidation, ChecksDelayFirstThenMaxDelay) {
  struct Case {
    std::string delay;
    std::string max_delay;
    std::string detail_start;  // empty: passes
  };
  // A bare `0` passes as a duration but a bare `15` does not, because it lacks a unit. In the row
  // with an empty delay and max_delay "soon", both are bad and the error names the delay.
  const Case cases[] = {
      {"15s", "5m", ""},
      {"10m", "5m", ""},  // delay and max_delay are not compared
      {"0s", "0", ""},
      {"15", "5m", "Invalid restart delay configuration '15': "},
      // max_delay is not looked at once delay failed.
      {"", "soon", "Invalid restart delay configuration '': "},
      {"15s", "soon", "Invalid restart max_delay configuration 'soon': "},
      // Only the message's words choose the kind, never the held text.
      {"manifest process", "5m", "Invalid restart delay configuration 'manifest process': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay + " / " + c.max_delay);
    auto valid = RestartConfig{RestartMode::Limited, 3, c.delay, c.max_delay}.validate();
    // A passing row has no error to look at, so the checks below must be skipped.
    if (c.detail_start.empty()) {
      EXPECT_TRUE(valid) << valid.error();
      continue;
    }
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().kind(), ErrorKind::Config);
    // Only the start is compared, because the rest of the text is the duration parser's wording,
    // which this test does not fix.
    EXPECT_THAT(valid.error().to_string(), StartsWith("Configuration error: " + c.detail_start));
    // A message longer than the expected start proves that something comes after the colon.
    EXPECT_GT(valid.error().message().size(), c.detail_start.size()) << "the parser's own message follows";
  }
}

// A mode has two spellings. The lowercase word is the one documents use, and the capitalised one
// comes from formatting the enum; it is not accepted when reading, as the `Limited` row above
// shows.
TEST(RestartMode, HasWordsAndDiagnosticNames) {
  EXPECT_EQ(restart_mode_word(RestartMode::Never), "never");
  EXPECT_EQ(restart_mode_word(RestartMode::Limited), "limited");
  EXPECT_EQ(restart_mode_word(RestartMode::Always), "always");
  EXPECT_EQ(fmt::format("{} {} {}", RestartMode::Never, RestartMode::Limited, RestartMode::Always),
            "Never Limited Always");
}

}  // namespace
}  // namespace corvane::manifest
