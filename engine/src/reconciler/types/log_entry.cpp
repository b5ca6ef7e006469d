/*
 * Writes one log entry as a JSON object, with its source as a lower-case word; a time that cannot
 * be written ends the call early, with the object still open.
 */
#include "reconciler/types/log_entry.hpp"

namespace corvane::reconciler {

std::string_view to_string(LogSource source) {
  switch (source) {
    case LogSource::Stdout: return "stdout";
    case LogSource::Stderr: return "stderr";
    case LogSource::System: return "system";
  }
  // Reached only by a value outside the enumerators.
  return "system";
}

WriteResult write_log_entry(document::JsonWriter& out, const LogEntry& entry) {
  out.begin_object();
  out.key("timestamp");
  if (auto written = write_time(out, entry.timestamp); !written) return written;
  out.key("level").string(entry.level);
  out.key("message").string(entry.message);
  out.key("source").string(to_string(entry.source));
  out.end_object();
  return {};
}

}  // namespace corvane::reconciler
