/*
 * Checks how a health check config is read from JSON and YAML, written as JSON, and turned into a
 * URL or durations. Tables of texts drive the reading tests, one with the expected config and one
 * with the exact error message. The writing test closes the circle by reading its own output back.
 * Default values matter throughout, because a case names only the members that differ from them.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "manifest/health_check.hpp"
#include "manifest_test_support.hpp"

namespace corvane::manifest {
namespace {

using namespace std::chrono_literals;

document::ReadResult<HealthCheckConfig> read_health_check(Format format, std::string_view text) {
  return read_text(format, text, read_health_check_config);
}

// Leaves the timing fields and retries at their defaults, so a case that uses it also checks that
// absent fields are filled in.
HealthCheckConfig with_method(HealthCheckMethod method) {
  HealthCheckConfig config;
  config.method = std::move(method);
  return config;
}

struct ReadCase {
  Format format;
  std::string text;
  HealthCheckConfig expected;
};

TEST(HealthCheckReading, ReadsMethodsAndDefaultsEachTimingField) {
  HealthCheckConfig delayed = with_method(HttpCheck{"/x", std::nullopt});
  delayed.delay = "5s";
  // Timing fields take a plain YAML scalar as its text, so 30 becomes "30" and ~ becomes "~"
  // instead of null. The endpoint is different: it needs the quotes around 8080, and the failure
  // table shows the unquoted form being refused.
  HealthCheckConfig yaml_texts = with_method(HttpCheck{"8080", std::nullopt});
  yaml_texts.delay = "30";
  yaml_texts.timeout = "~";
  HealthCheckConfig no_retries = with_method(TcpCheck{});
  // Zero has to be kept as a given value and must not fall back to the default of 3.
  no_retries.retries = 0;

  // A method may be given by name or by index, where 1 is tcp, 2 is exec and 3 is logpattern.
  // Members that belong to another method are ignored, and the method need not come first. A null
  // port or expected_status counts as absent, while an empty status list stays an empty list.
  const ReadCase cases[] = {
      {Format::Json, R"({"method": "tcp"})", with_method(TcpCheck{})},
      {Format::Json, R"({"endpoint": "/x", "delay": "5s", "method": "http"})", delayed},
      {Format::Json, R"({"method": "http", "endpoint": "/", "port": 80, "command": ["x"]})",
       with_method(HttpCheck{"/", std::nullopt})},
      {Format::Json, R"({"method": "http", "endpoint": "/", "expected_status": null})",
       with_method(HttpCheck{"/", std::nullopt})},
      {Format::Json, R"({"method": "http", "endpoint": "/", "expected_status": []})",
       with_method(HttpCheck{"/", std::vector<std::uint16_t>{}})},
      {Format::Json, R"({"method": 2, "command": ["bin/check", "-q"], "expected_exit_code": -1})",
       with_method(ExecCheck{{"bin/check", "-q"}, -1})},
      {Format::Json, R"({"method": "exec", "command": []})", with_method(ExecCheck{{}, std::nullopt})},
      {Format::Json, R"({"method": "logpattern", "pattern": "ready"})", with_method(LogPatternCheck{"ready", true})},
      {Format::Json, R"({"method": "tcp", "port": null, "retries": 0})", no_retries},
      {Format::Yaml, "method: http\nendpoint: \"8080\"\ndelay: 30\ntimeout: ~\n", yaml_texts},
      {Format::Yaml, "method: 3\npattern: down\nindicates_health: false\n", with_method(LogPatternCheck{"down", false})},
      {Format::Yaml, "method: tcp\nport:\n", with_method(TcpCheck{})},
      {Format::Yaml, "method: 1\nport: 5432\n", with_method(TcpCheck{5432})},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.text);
    auto read = read_health_check(c.format, c.text);
    // Prints the reader's error and ends the test before the result is dereferenced.
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, c.expected);
  }
}

// Holds the complete message, since the test compares for equality and not for a part of the text.
struct FailureCase {
  Format format;
  std::string text;
  std::string message;
};

TEST(HealthCheckReading, RefusesWithTheReadersMessages) {
  // Method names must match in case, and index 4 is one past the last. The numbers sit just
  // outside their types where that matters: 2147483648 is one above the i32 maximum and 4294967296
  // one above the u32 maximum. Null is refused for retries and indicates_health, although a port
  // or status list may be null. Repeating a field is an error even when both values agree.
  const FailureCase cases[] = {
      {Format::Json, R"({})", "missing field `method`"},
      {Format::Json, R"({"timeout": "5s"})", "missing field `method`"},
      {Format::Json, R"({"method": "http"})", "missing field `endpoint`"},
      {Format::Json, R"({"method": "exec"})", "missing field `command`"},
      {Format::Json, R"({"method": "logpattern"})", "missing field `pattern`"},
      {Format::Json, R"({"method": "HTTP"})", "unknown variant `HTTP`, expected one of `http`, `tcp`, `exec`, `logpattern`"},
      {Format::Json, R"({"method": "log_pattern"})",
       "unknown variant `log_pattern`, expected one of `http`, `tcp`, `exec`, `logpattern`"},
      {Format::Json, R"({"method": 4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {Format::Json, R"({"method": true})", "invalid type: boolean `true`, expected variant identifier"},
      {Format::Json, R"({"method": 1.5})", "invalid type: floating point `1.5`, expected variant identifier"},
      {Format::Json, R"({"method": "tcp", "method": "tcp"})", "duplicate field `method`"},
      {Format::Json, R"({"method": "http", "endpoint": "/", "endpoint": "/"})", "duplicate field `endpoint`"},
      {Format::Json, R"({"method": "tcp", "delay": "1s", "delay": "1s"})", "duplicate field `delay`"},
      // Timing fields are read as met; the method only once the whole object is read.
      {Format::Json, R"({"method": "HTTP", "delay": 5})", "invalid type: integer `5`, expected a string"},
      {Format::Json, R"({"method": "exec", "command": "ls"})", "invalid type: string \"ls\", expected a sequence"},
      {Format::Json, R"({"method": "exec", "command": ["ls"], "expected_exit_code": 2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {Format::Json, R"({"method": "http", "endpoint": "/", "expected_status": [200, 70000]})",
       "invalid value: integer `70000`, expected u16"},
      {Format::Json, R"({"method": "logpattern", "pattern": "x", "indicates_health": "false"})",
       "invalid type: string \"false\", expected a boolean"},
      {Format::Json, R"({"method": "logpattern", "pattern": "x", "indicates_health": null})",
       "invalid type: null, expected a boolean"},
      {Format::Json, R"({"method": "tcp", "retries": -1})", "invalid value: integer `-1`, expected u32"},
      {Format::Json, R"({"method": "tcp", "retries": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {Format::Json, R"("http")", "invalid type: string \"http\", expected struct HealthCheckConfig"},
      {Format::Json, R"(null)", "invalid type: null, expected struct HealthCheckConfig"},
      {Format::Json, R"(["http", "0s", "10s", "3s", 3])", "invalid type: sequence, expected struct HealthCheckConfig"},
      {Format::Yaml, "method: http\nendpoint: 8080\n", "invalid type: integer `8080`, expected a string"},
      {Format::Yaml, "method: http\nendpoint: /\nexpected_status: [\"200\"]\n",
       "invalid type: string \"200\", expected u16"},
      {Format::Yaml, "method: tcp\nretries: ~\n", "invalid type: null, expected u32"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.text);
    EXPECT_EQ(failure_message(read_health_check(c.format, c.text)), c.message);
  }
}

TEST(HealthCheckWriting, WritesTheMethodThenTheTimingFields) {
  // Sets the exit code and zero retries, so the case shows values other than the defaults being
  // written.
  HealthCheckConfig exec = with_method(ExecCheck{{"ls", "-l"}, 2});
  exec.retries = 0;
  struct Case {
    HealthCheckConfig config;
    std::string json;
  };
  // An unset port is left out, and so is an unset status list, but an empty list is written as [].
  // Timing fields and retries are written even when they hold their defaults, and so is an
  // indicates_health that was never set.
  const Case cases[] = {
      {HealthCheckConfig{},
       R"({"method":"http","endpoint":"/health","delay":"0s","interval":"10s","timeout":"3s","retries":3})"},
      {with_method(HttpCheck{"/", std::vector<std::uint16_t>{}}),
       R"({"method":"http","endpoint":"/","expected_status":[],"delay":"0s","interval":"10s","timeout":"3s","retries":3})"},
      {with_method(TcpCheck{}), R"({"method":"tcp","delay":"0s","interval":"10s","timeout":"3s","retries":3})"},
      {with_method(TcpCheck{22}), R"({"method":"tcp","port":22,"delay":"0s","interval":"10s","timeout":"3s","retries":3})"},
      {exec,
       R"({"method":"exec","command":["ls","-l"],"expected_exit_code":2,"delay":"0s","interval":"10s","timeout":"3s","retries":0})"},
      {with_method(LogPatternCheck{"up"}),
       R"({"method":"logpattern","pattern":"up","indicates_health":true,"delay":"0s","interval":"10s","timeout":"3s","retries":3})"},
  };
  for (const Case& c : cases) {
    const std::string written = json_of(write_health_check_config, c.config);
    EXPECT_EQ(written, c.json);
    // Reading the output back catches a value that is written in a form the reader would refuse or
    // take differently.
    auto read = read_health_check(Format::Json, written);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, c.config);
  }
}

TEST(HealthCheckMethod, HttpUrlFollowsThePortWithTheEndpointAsHeld) {
  EXPECT_EQ(HealthCheckMethod(HttpCheck{"/health"}).http_url(8080), "http://localhost:8080/health");
  EXPECT_EQ(HealthCheckMethod(HttpCheck{"health"}).http_url(80), "http://localhost:80health");
  // Methods other than http have no URL, even a tcp check that carries the same port.
  EXPECT_EQ(HealthCheckMethod(TcpCheck{80}).http_url(80), std::nullopt);
  EXPECT_EQ(HealthCheckMethod(ExecCheck{{"x"}}).http_url(80), std::nullopt);
  EXPECT_EQ(HealthCheckMethod(LogPatternCheck{"x"}).http_url(80), std::nullopt);
}

// The config keeps durations as text and parses them only when asked, so assigning a bad one
// raises no error by itself.
TEST(HealthCheckConfig, ParsesItsDurationsWithoutFallback) {
  HealthCheckConfig config;
  EXPECT_EQ(config.delay_duration().value(), 0s);
  EXPECT_EQ(config.timeout_duration().value(), 3s);
  config.delay = "1m 30s";
  config.timeout = "soon";
  // The parts of a duration are added up: one minute and 30 seconds make 90 seconds.
  EXPECT_EQ(config.delay_duration().value(), 90s);
  // Text that is no duration gives a failed result, not the default of 3s, so a caller has to
  // check before using the value.
  EXPECT_FALSE(config.timeout_duration());
}

}  // namespace
}  // namespace corvane::manifest
