#pragma once
// A per-platform replacement of parts of a service definition, filed under a platform key in the
// service's `variants`. Each present part replaces the service's part whole.

#include <optional>
#include <string>

#include "manifest/health_check.hpp"
#include "manifest/record_io.hpp"
#include "manifest/resource_config.hpp"
#include "manifest/restart_config.hpp"
#include "manifest/service_config.hpp"
#include "document/typed_reader.hpp"

namespace corvane::manifest {

struct ServiceVariant {
  std::optional<std::string> source;
  std::optional<ResourceConfig> resources;
  std::optional<HealthCheckConfig> health_check;
  std::optional<RestartConfig> restart;
  std::optional<ServiceConfig> config;  // flattened beside the keys above, tagged by `type`

  friend bool operator==(const ServiceVariant&, const ServiceVariant&) = default;
};

// A type-specific part that does not read leaves `config` absent, without an error: a variant
// never fails because of its type keys.
document::ReadResult<ServiceVariant> read_service_variant(const document::Value& value, document::ReadMode mode);
void write_service_variant(document::JsonWriter& out, const ServiceVariant& variant);

}  // namespace corvane::manifest
