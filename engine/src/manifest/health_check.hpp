#pragma once
// How and when the engine checks that a running service is healthy. The durations stay the texts
// of the manifest and are parsed where they are used.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "manifest/record_io.hpp"
#include "document/typed_reader.hpp"
#include "base/duration.hpp"

namespace corvane::manifest {

struct HttpCheck {
  std::string endpoint;  // path part of the address, appended as held
  std::optional<std::vector<std::uint16_t>> expected_status;

  friend bool operator==(const HttpCheck&, const HttpCheck&) = default;
};

struct TcpCheck {
  std::optional<std::uint16_t> port;

  friend bool operator==(const TcpCheck&, const TcpCheck&) = default;
};

struct ExecCheck {
  std::vector<std::string> command;  // the program, then its arguments
  std::optional<std::int32_t> expected_exit_code;

  friend bool operator==(const ExecCheck&, const ExecCheck&) = default;
};

struct LogPatternCheck {
  std::string pattern;  // regular expression searched for in the service's output log
  bool indicates_health = true;  // false: a match means unhealthy

  friend bool operator==(const LogPatternCheck&, const LogPatternCheck&) = default;
};

// The check method, tagged by `method` in the document ("http", "tcp", "exec", "logpattern").
struct HealthCheckMethod {
  std::variant<HttpCheck, TcpCheck, ExecCheck, LogPatternCheck> check;

  HealthCheckMethod(HttpCheck http = {}) : check(std::move(http)) {}
  HealthCheckMethod(TcpCheck tcp) : check(std::move(tcp)) {}
  HealthCheckMethod(ExecCheck exec) : check(std::move(exec)) {}
  HealthCheckMethod(LogPatternCheck log_pattern) : check(std::move(log_pattern)) {}

  // The method's word in the document.
  std::string_view word() const;
  const HttpCheck* as_http() const { return std::get_if<HttpCheck>(&check); }
  const TcpCheck* as_tcp() const { return std::get_if<TcpCheck>(&check); }
  const ExecCheck* as_exec() const { return std::get_if<ExecCheck>(&check); }
  const LogPatternCheck* as_log_pattern() const { return std::get_if<LogPatternCheck>(&check); }

  // "http://localhost:<port><endpoint>" for the http method, absent for the others.
  std::optional<std::string> http_url(std::uint16_t port) const;

  friend bool operator==(const HealthCheckMethod&, const HealthCheckMethod&) = default;
};

struct HealthCheckConfig {
  HealthCheckMethod method = HttpCheck{"/health", std::nullopt};
  std::string delay = "0s";     // from the start to the first check
  std::string interval = "10s";  // between checks
  std::string timeout = "3s";   // limit of one http, tcp or exec check
  std::uint32_t retries = 3;    // carried only

  tl::expected<std::chrono::nanoseconds, base::DurationError> delay_duration() const;
  tl::expected<std::chrono::nanoseconds, base::DurationError> timeout_duration() const;

  friend bool operator==(const HealthCheckConfig&, const HealthCheckConfig&) = default;
};

document::ReadResult<HealthCheckConfig> read_health_check_config(const document::Value& value,
                                                                 document::ReadMode mode);
void write_health_check_config(document::JsonWriter& out, const HealthCheckConfig& health_check);

}  // namespace corvane::manifest
