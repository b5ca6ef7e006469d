#pragma once
// One line of a service's log as the log route returns it, with the stream it came from.

#include <cstdint>
#include <string>
#include <string_view>

#include "reconciler/types/record_json.hpp"
#include "document/json_writer.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler {

enum class LogSource : std::uint8_t { Stdout, Stderr, System };

// "stdout", "stderr" or "system".
std::string_view to_string(LogSource source);

struct LogEntry {
  base::UtcTime timestamp;
  std::string level;
  std::string message;
  LogSource source = LogSource::System;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

WriteResult write_log_entry(document::JsonWriter& out, const LogEntry& entry);

}  // namespace corvane::reconciler
