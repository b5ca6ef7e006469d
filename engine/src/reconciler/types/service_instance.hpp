#pragma once
// A service's definition from the manifest together with its runtime status: the unit in which the
// API lists and returns services.

#include "manifest/service.hpp"
#include "reconciler/types/record_json.hpp"
#include "reconciler/types/service_status.hpp"
#include "document/json_writer.hpp"

namespace corvane::reconciler {

struct ServiceInstance {
  manifest::Service service;
  ServiceStatus status;

  friend bool operator==(const ServiceInstance&, const ServiceInstance&) = default;
};

// One object: the definition's own members at the top level, in the definition writer's order, then
// "status". The definition has no member named "status", so no key is written twice.
WriteResult write_service_instance(document::JsonWriter& out, const ServiceInstance& instance);

}  // namespace corvane::reconciler
