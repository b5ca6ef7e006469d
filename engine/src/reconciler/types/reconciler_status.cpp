/*
 * Writes the reconcile loop's status as one flat JSON object, with absent values as null. The
 * counts are copied as given, and the total is not checked against the others. If a time cannot be
 * written, the error returns at once and the object stays open, so the output must be dropped.
 */
#include "reconciler/types/reconciler_status.hpp"

namespace corvane::reconciler {

std::string_view to_string(ReconcilerStatusEnum status) {
  // Anything other than Running reads as "stopped", so a new enumerator would need its own word
  // here.
  return status == ReconcilerStatusEnum::Running ? "running" : "stopped";
}

WriteResult write_reconciler_status(document::JsonWriter& out, const ReconcilerStatus& status) {
  out.begin_object();
  out.key("status").string(to_string(status.status));
  out.key("manifest_version");
  status.manifest_version ? out.string(*status.manifest_version) : out.null();
  out.key("last_reconciliation_at");
  if (auto written = write_optional_time(out, status.last_reconciliation_at); !written) return written;
  out.key("next_reconciliation_at");
  if (auto written = write_optional_time(out, status.next_reconciliation_at); !written) return written;
  out.key("services_total").unsigned_integer(status.services_total);
  out.key("services_running").unsigned_integer(status.services_running);
  out.key("services_stopped").unsigned_integer(status.services_stopped);
  out.key("services_failed").unsigned_integer(status.services_failed);
  out.key("services_starting").unsigned_integer(status.services_starting);
  out.key("services_downloading").unsigned_integer(status.services_downloading);
  out.key("services_initializing").unsigned_integer(status.services_initializing);
  out.key("services_not_supported").unsigned_integer(status.services_not_supported);
  out.end_object();
  return {};
}

}  // namespace corvane::reconciler
