#pragma once
// The reconcile loop's own state and its counts of services by state, as the status routes return it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reconciler/types/record_json.hpp"
#include "document/json_writer.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler {

enum class ReconcilerStatusEnum : std::uint8_t { Running, Stopped };

// "running" or "stopped".
std::string_view to_string(ReconcilerStatusEnum status);

struct ReconcilerStatus {
  ReconcilerStatusEnum status = ReconcilerStatusEnum::Stopped;
  std::optional<std::string> manifest_version;
  std::optional<base::UtcTime> last_reconciliation_at;
  std::optional<base::UtcTime> next_reconciliation_at;
  std::uint64_t services_total = 0;
  std::uint64_t services_running = 0;
  std::uint64_t services_stopped = 0;
  std::uint64_t services_failed = 0;
  std::uint64_t services_starting = 0;
  std::uint64_t services_downloading = 0;
  std::uint64_t services_initializing = 0;
  std::uint64_t services_not_supported = 0;

  friend bool operator==(const ReconcilerStatus&, const ReconcilerStatus&) = default;
};

// Every key in field order, absent values as null.
WriteResult write_reconciler_status(document::JsonWriter& out, const ReconcilerStatus& status);

}  // namespace corvane::reconciler
