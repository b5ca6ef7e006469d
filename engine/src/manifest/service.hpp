#pragma once
// One service definition of a manifest: where its archive comes from, how it is shown, what it
// waits for, its settings and per-platform variants, and its type-specific part.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "manifest/health_check.hpp"
#include "manifest/record_io.hpp"
#include "manifest/resource_config.hpp"
#include "manifest/restart_config.hpp"
#include "manifest/service_config.hpp"
#include "manifest/service_variant.hpp"
#include "document/typed_reader.hpp"
#include "base/platform.hpp"

namespace corvane::manifest {

struct ServiceOverride;
struct ManifestVars;

struct Service {
  std::string name;  // normally the service's key in the manifest, filled in when read from text
  std::string label;
  std::optional<std::string> description;
  std::string source;  // URL or path of the service's archive
  ResourceConfig resources;
  HealthCheckConfig health_check;
  RestartConfig restart;
  std::string shutdown_timeout = "5s";  // parsed only by shutdown_timeout_duration
  std::vector<std::string> depends_on;  // manifest keys of the services this one waits for
  // Absent once resolved for the host platform; present but empty is kept as such.
  std::optional<std::map<std::string, ServiceVariant>> variants;
  ServiceConfig config;

  // The grace period of a stop; 5 s when `shutdown_timeout` is no duration.
  std::chrono::nanoseconds shutdown_timeout_duration() const;

  // The service's own checks, reported under its `name`.
  Result<void> validate() const;

  // A copy fitted to `platform`: the variant under the full platform key, else under the
  // operating-system word, replaces its parts whole; `variants` is left absent. Never fails.
  Result<Service> resolve(const base::Platform& platform) const;

  // Merges or replaces a binary service's `env` and `args`; a static service is left as it is,
  // with a WARN. Never fails.
  Result<void> override_with(const ServiceOverride& service_override);

  // Renders `source`, then the values of `runtime_config`, or those of `env` followed by the
  // `args`, as templates against this service's variables. Stops at the first failure.
  Result<void> render_with(const ManifestVars& vars);
  // One template text; a failure is a Template error naming `label` ("env.PORT", "args[2]").
  static Result<std::string> render_template(std::string_view text, const document::Value& context,
                                             std::string_view label);

  // Names the download folder: 16 hex digits of the SHA-256 of `source`.
  std::string calculate_source_hash() const;
  // 64 hex digits over `source` and the type-specific settings that shape the running service,
  // so a changed value means the running instance is out of date.
  std::string calculate_runtime_hash() const;

  friend bool operator==(const Service&, const Service&) = default;
};

// Failures come in this order: values and repeated keys as met, a missing `label`, a missing
// `source`, then the type-specific part. Keys known neither to the service nor to its type are dropped.
document::ReadResult<Service> read_service(const document::Value& value, document::ReadMode mode);
void write_service(document::JsonWriter& out, const Service& service);
// The service's entries without the enclosing braces, for records that carry them at their own level.
void write_service_entries(document::JsonWriter& out, const Service& service);

}  // namespace corvane::manifest
