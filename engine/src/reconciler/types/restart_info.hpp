#pragma once
// The restart bookkeeping of one service instance: how often it was restarted, when, when it may be
// restarted next, and its run of failures.

#include <cstdint>
#include <optional>

#include "reconciler/types/record_json.hpp"
#include "document/json_writer.hpp"
#include "document/read_error.hpp"
#include "document/value.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler {

struct RestartInfo {
  std::uint32_t count = 0;
  std::optional<base::UtcTime> last_restart;
  std::optional<base::UtcTime> next_eligible;
  std::uint32_t consecutive_failures = 0;

  friend bool operator==(const RestartInfo&, const RestartInfo&) = default;
};

// Keys in field order, absent times as null.
WriteResult write_restart_info(document::JsonWriter& out, const RestartInfo& restart);
// An object, or an array of exactly the four values in field order.
document::ReadResult<RestartInfo> read_restart_info(const document::Value& value);

}  // namespace corvane::reconciler
