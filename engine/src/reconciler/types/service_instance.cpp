/*
 * Writes a service's definition and its status into one object; the definition's entries go
 * straight into the object opened here, not a nested one.
 */
#include "reconciler/types/service_instance.hpp"

namespace corvane::reconciler {

WriteResult write_service_instance(document::JsonWriter& out, const ServiceInstance& instance) {
  out.begin_object();
  manifest::write_service_entries(out, instance.service);
  out.key("status");
  if (auto written = write_service_status(out, instance.status); !written) return written;
  out.end_object();
  return {};
}

}  // namespace corvane::reconciler
