#pragma once
// The last known health of one service instance: the verdict of the latest check, the run of
// failures, and when the last check ran and the next is due.

#include <cstdint>
#include <optional>
#include <string>

#include "reconciler/types/record_json.hpp"
#include "document/json_writer.hpp"
#include "document/read_error.hpp"
#include "document/value.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler {

// The verdict of a health check. An unhealthy one carries a reason (which may be empty); an unknown
// one may carry why nothing could be checked (an http or tcp check of an instance without a port).
class HealthStatus {
 public:
  enum class Kind : std::uint8_t { Unknown, Healthy, Unhealthy };

  HealthStatus() = default;
  static HealthStatus unknown() { return HealthStatus(Kind::Unknown, {}); }
  static HealthStatus unknown(std::string reason);
  static HealthStatus healthy() { return HealthStatus(Kind::Healthy, {}); }
  // The reason often quotes a child's output or a server's answer; invalid UTF-8 in it becomes
  // U+FFFD here, so that every record holding it can be written and read back.
  static HealthStatus unhealthy(std::string reason);

  Kind kind() const { return kind_; }
  bool is_unhealthy() const { return kind_ == Kind::Unhealthy; }
  // Empty for a healthy verdict and for an unknown one without a reason.
  const std::string& reason() const { return reason_; }

  friend bool operator==(const HealthStatus&, const HealthStatus&) = default;

 private:
  HealthStatus(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

  Kind kind_ = Kind::Unknown;
  std::string reason_;
};

struct HealthInfo {
  HealthStatus status;
  std::uint32_t consecutive_failures = 0;
  std::optional<base::UtcTime> last_check;
  std::optional<base::UtcTime> next_check;

  friend bool operator==(const HealthInfo&, const HealthInfo&) = default;
};

// "unknown", "healthy" or "unhealthy".
std::string_view health_status_word(HealthStatus::Kind kind);

// The status flattened into the object as "status" (and "status_reason" when unhealthy, or unknown
// with a reason), then
// "consecutive_failures", "last_check", "next_check"; absent times as null.
WriteResult write_health_info(document::JsonWriter& out, const HealthInfo& health);
document::ReadResult<HealthInfo> read_health_info(const document::Value& value);

// Unknown, Healthy or Unhealthy("reason").
std::string debug_text(const HealthStatus& status);
// HealthInfo { status: Unknown, consecutive_failures: 0, last_check: None, next_check: Some(…) }
std::string debug_text(const HealthInfo& health);

}  // namespace corvane::reconciler
