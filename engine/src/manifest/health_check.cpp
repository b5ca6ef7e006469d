/*
 * Converts a health check between its document form, where the method's own fields lie flat beside
 * the timing fields, and a struct whose method is a variant. Reading takes two passes: the struct
 * reader claims the four timing fields and sets the other members aside as pointers, then
 * `read_method` finds the tag among those and hands the rest to the reader for that word. Writing
 * puts the same flat object together again, the method's fields first. The durations pass through
 * as text and are parsed when asked for.
 */
#include "manifest/health_check.hpp"

#include <array>

#include <fmt/format.h>

namespace corvane::manifest {

namespace {

// The enumerators are positions in `kFields`, so the two must change together: `Timeout` is 2 and
// `kFields[2]` is "timeout".
enum Field : std::size_t { Delay, Interval, Timeout, Retries };
constexpr std::array<std::string_view, 4> kFields{"delay", "interval", "timeout", "retries"};
// The order is that of the alternatives in `HealthCheckMethod::check` and of the cases in
// `read_method`. An `ExecCheck` is alternative 2, so `word()` gives "exec", and reading "exec"
// must lead to case 2.
constexpr std::array<std::string_view, 4> kMethodWords{"http", "tcp", "exec", "logpattern"};

// Positions in these four arrays are the field numbers the readers below receive. Where a method
// has a required field it stands first, because those readers test for number 0.
constexpr std::array<std::string_view, 2> kHttpFields{"endpoint", "expected_status"};
constexpr std::array<std::string_view, 1> kTcpFields{"port"};
constexpr std::array<std::string_view, 2> kExecFields{"command", "expected_exit_code"};
constexpr std::array<std::string_view, 2> kLogPatternFields{"pattern", "indicates_health"};

using document::ReadMode;
using document::ReadResult;
using document::Value;

// The method's fields are buffered values, so they are read as the document typed them.
constexpr ReadMode kTyped = ReadMode::Typed;

ReadResult<HealthCheckMethod> read_http(const detail::Buffered& members, document::Position record) {
  HttpCheck out;
  detail::VariantFields fields(kHttpFields, record);
  auto read = fields.read(members, [&](std::size_t field, const Value& v) -> ReadResult<void> {
    if (field == 0) return document::assign(out.endpoint, document::read_string(v, kTyped));
    return document::assign(out.expected_status, document::read_optional(v, [](const Value& list) {
                              return document::read_list(list, kTyped, document::read_integer<std::uint16_t>);
                            }));
  });
  if (!read) return document::read_failure(std::move(read.error()));
  // Checked after the pass, since members may come in any order. An error in a present field is
  // therefore reported before a missing endpoint, which is placed at the whole record.
  if (!fields.seen(0)) return document::read_failure(fields.missing(0));
  return out;
}

ReadResult<HealthCheckMethod> read_tcp(const detail::Buffered& members, document::Position record) {
  TcpCheck out;
  detail::VariantFields fields(kTcpFields, record);
  // The field number is ignored because "port" is the one name that reaches this callback. No
  // `seen` check follows: a tcp check without a port is complete.
  auto read = fields.read(members, [&](std::size_t, const Value& v) -> ReadResult<void> {
    return document::assign(out.port, document::read_optional(v, document::read_integer<std::uint16_t>));
  });
  if (!read) return document::read_failure(std::move(read.error()));
  return out;
}

ReadResult<HealthCheckMethod> read_exec(const detail::Buffered& members, document::Position record) {
  ExecCheck out;
  detail::VariantFields fields(kExecFields, record);
  auto read = fields.read(members, [&](std::size_t field, const Value& v) -> ReadResult<void> {
    if (field == 0) return document::assign(out.command, document::read_string_list(v, kTyped));
    return document::assign(out.expected_exit_code, document::read_optional(v, document::read_integer<std::int32_t>));
  });
  if (!read) return document::read_failure(std::move(read.error()));
  if (!fields.seen(0)) return document::read_failure(fields.missing(0));
  return out;
}

ReadResult<HealthCheckMethod> read_log_pattern(const detail::Buffered& members, document::Position record) {
  LogPatternCheck out;
  detail::VariantFields fields(kLogPatternFields, record);
  auto read = fields.read(members, [&](std::size_t field, const Value& v) -> ReadResult<void> {
    if (field == 0) return document::assign(out.pattern, document::read_string(v, kTyped));
    // An absent member leaves the struct's default of true.
    return document::assign(out.indicates_health, document::read_bool(v));
  });
  if (!read) return document::read_failure(std::move(read.error()));
  if (!fields.seen(0)) return document::read_failure(fields.missing(0));
  return out;
}

// The tag has to be read first, as it decides which names count. Members that belong to another
// method are dropped without an error: "endpoint" beside method "tcp" has no effect.
ReadResult<HealthCheckMethod> read_method(const detail::Buffered& members, document::Position record) {
  auto tagged = detail::read_tag(members, "method", kMethodWords, record);
  if (!tagged) return document::read_failure(std::move(tagged.error()));
  switch (tagged->variant) {
    case 0: return read_http(tagged->fields, record);
    case 1: return read_tcp(tagged->fields, record);
    case 2: return read_exec(tagged->fields, record);
    // Stands for position 3, the last word. A word added to `kMethodWords` would end up here until
    // it gets its own case.
    default: return read_log_pattern(tagged->fields, record);
  }
}

// Writes keys into an object the caller has already opened and will close. Optional values that
// are absent leave out their key, so absence survives a round trip.
void write_method(document::JsonWriter& out, const HealthCheckMethod& method) {
  out.key("method").string(method.word());
  if (const HttpCheck* http = method.as_http()) {
    out.key("endpoint").string(http->endpoint);
    // Tests presence, not size: a list that is present but empty is written as an empty array and
    // stays distinct from an absent one.
    if (http->expected_status) {
      out.key("expected_status").begin_array();
      for (const std::uint16_t status : *http->expected_status) out.unsigned_integer(status);
      out.end_array();
    }
  } else if (const TcpCheck* tcp = method.as_tcp()) {
    if (tcp->port) out.key("port").unsigned_integer(*tcp->port);
  } else if (const ExecCheck* exec = method.as_exec()) {
    out.key("command");
    detail::write_string_list(out, exec->command);
    if (exec->expected_exit_code) out.key("expected_exit_code").integer(*exec->expected_exit_code);
  } else if (const LogPatternCheck* log_pattern = method.as_log_pattern()) {
    out.key("pattern").string(log_pattern->pattern);
    out.key("indicates_health").boolean(log_pattern->indicates_health);
  }
}

}  // namespace

// The view refers to a string literal, so it stays valid after the method object is gone.
std::string_view HealthCheckMethod::word() const { return kMethodWords[check.index()]; }

std::optional<std::string> HealthCheckMethod::http_url(std::uint16_t port) const {
  const HttpCheck* http = as_http();
  if (http == nullptr) return std::nullopt;
  return fmt::format("http://localhost:{}{}", port, http->endpoint);
}

// Reading keeps whatever text the document held, so a malformed duration shows up as the error
// returned here.
tl::expected<std::chrono::nanoseconds, base::DurationError> HealthCheckConfig::delay_duration() const {
  return base::parse_duration(delay);
}

tl::expected<std::chrono::nanoseconds, base::DurationError> HealthCheckConfig::timeout_duration() const {
  return base::parse_duration(timeout);
}

ReadResult<HealthCheckConfig> read_health_check_config(const Value& value, ReadMode mode) {
  HealthCheckConfig out;
  // Holds pointers into `value`, so it must be used up before that document goes away.
  detail::Buffered for_method;
  document::StructReader reader("HealthCheckConfig", kFields);
  auto read = reader.read(
      value, mode,
      [&](std::size_t field, const Value& v) -> ReadResult<void> {
        switch (field) {
          case Delay: return document::assign(out.delay, document::read_string(v, mode));
          case Interval: return document::assign(out.interval, document::read_string(v, mode));
          case Timeout: return document::assign(out.timeout, document::read_string(v, mode));
          default: return document::assign(out.retries, document::read_integer<std::uint32_t>(v));
        }
      },
      [&](const document::Member& member) -> ReadResult<void> {
        // A stray key cannot be told from a method field until the tag is known, so it is kept
        // here and not refused.
        for_method.push_back(&member);
        return {};
      });
  if (!read) return document::read_failure(std::move(read.error()));
  // A document without "method" fails here, although the struct has a default method. Absent
  // timing fields, in contrast, keep their defaults, such as "10s" for the interval.
  auto method = read_method(for_method, value.position());
  if (!method) return document::read_failure(std::move(method.error()));
  out.method = std::move(*method);
  return out;
}

void write_health_check_config(document::JsonWriter& out, const HealthCheckConfig& health_check) {
  out.begin_object();
  write_method(out, health_check.method);
  out.key("delay").string(health_check.delay);
  out.key("interval").string(health_check.interval);
  out.key("timeout").string(health_check.timeout);
  out.key("retries").unsigned_integer(health_check.retries);
  out.end_object();
}

}  // namespace corvane::manifest
