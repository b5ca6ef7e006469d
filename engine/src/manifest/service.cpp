/*
 * Reads, checks and writes one service definition. Reading walks the record once: known keys fill
 * the Service through read_field, while the other members are set aside and then handed to
 * read_service_config for the type-specific settings. Validation is a separate step that reading
 * does not run, so a service that reads without error can still have an empty source or port 0.
 * Writing puts the type-specific entries back at the same level as the service's own keys.
 */
#include "manifest/service.hpp"

#include <array>

#include <fmt/format.h>

#include "base/duration.hpp"

namespace corvane::manifest {

namespace {

// Positions in kFields, in the same order; read_field switches on them and read_service names
// required keys by them.
enum Field : std::size_t {
  Name,
  Label,
  Description,
  Source,
  Resources,
  HealthCheck,
  Restart,
  ShutdownTimeout,
  DependsOn,
  Variants,
};
constexpr std::array<std::string_view, 10> kFields{
    "name",    "label",        "description",      "source",     "resources",
    "health_check", "restart", "shutdown_timeout", "depends_on", "variants",
};

using document::ReadMode;
using document::ReadResult;
using document::Value;

// The same span as the default text "5s" of shutdown_timeout, so a text that does not parse acts
// like one that was left out.
constexpr std::chrono::seconds kFallbackShutdownTimeout{5};

ReadResult<void> read_field(Service& out, std::size_t field, const Value& v, ReadMode mode) {
  switch (field) {
    case Name: return document::assign(out.name, document::read_string(v, mode));
    case Label: return document::assign(out.label, document::read_string(v, mode));
    case Description:
      return document::assign(out.description, document::read_optional(v, [mode](const Value& text) {
                                return document::read_string(text, mode);
                              }));
    case Source: return document::assign(out.source, document::read_string(v, mode));
    case Resources: return document::assign(out.resources, read_resource_config(v, mode));
    case HealthCheck: return document::assign(out.health_check, read_health_check_config(v, mode));
    case Restart: return document::assign(out.restart, read_restart_config(v, mode));
    case ShutdownTimeout: return document::assign(out.shutdown_timeout, document::read_string(v, mode));
    case DependsOn: return document::assign(out.depends_on, document::read_string_list(v, mode));
    // Stands for Variants. The failure of one variant becomes the failure of the whole service.
    default:
      return document::assign(out.variants, document::read_optional(v, [mode](const Value& map) {
                                return document::read_map(map, mode, [mode](const Value& variant) {
                                  return read_service_variant(variant, mode);
                                });
                              }));
  }
}

}  // namespace

// Parses the text anew on each call and reports no error: "10s" gives ten seconds, "soon" gives
// the fallback of five.
std::chrono::nanoseconds Service::shutdown_timeout_duration() const {
  auto parsed = base::parse_duration(shutdown_timeout);
  if (!parsed) return kFallbackShutdownTimeout;
  return *parsed;
}

// Stops at the first failure, in the order source, type-specific settings, restart policy.
Result<void> Service::validate() const {
  if (source.empty()) return fail(CorvaneError::manifest(fmt::format("Service '{}' must have a 'source' field", name)));
  if (const StaticConfig* static_config = config.as_static()) {
    // Zero is also the initial value of StaticConfig::port, so settings built in code without a
    // port are caught here too.
    if (static_config->port == 0) {
      return fail(CorvaneError::manifest(
          fmt::format("Service '{}' has invalid port: {} (port 0 is not allowed)", name, static_config->port)));
    }
  } else if (const BinaryConfig* binary = config.as_binary()) {
    // Only the presence of the variants map counts; its entries are not looked at, so an empty map
    // passes as well.
    if (!binary->binary && !variants) {
      return fail(CorvaneError::manifest(
          fmt::format("Service '{}' of type 'binary' must have 'binary' field or variants", name)));
    }
    // A binary service may go without a port; only a port given as 0 is refused.
    if (binary->port && *binary->port == 0) {
      return fail(CorvaneError::manifest(
          fmt::format("Service '{}' has invalid port: {} (port 0 is not allowed)", name, *binary->port)));
    }
  }
  // The inner error knows nothing of the service, so its text is wrapped in a manifest error that
  // carries the name.
  if (auto restart_valid = restart.validate(); !restart_valid) {
    return fail(CorvaneError::manifest(fmt::format("Service '{}': {}", name, restart_valid.error().to_string())));
  }
  return {};
}

ReadResult<Service> read_service(const Value& value, ReadMode mode) {
  Service out;
  // Holds pointers to members, not copies, so they are used up within this call while `value` is
  // alive.
  detail::Buffered for_config;
  document::StructReader reader("Service", kFields);
  auto read = reader.read(
      value, mode, [&](std::size_t field, const Value& v) { return read_field(out, field, v, mode); },
      [&](const document::Member& member) -> ReadResult<void> {
        for_config.push_back(&member);
        return {};
      });
  if (!read) return document::read_failure(std::move(read.error()));
  // A missing name is no failure and leaves `name` empty.
  if (auto required = reader.require({Label, Source}); !required) return document::read_failure(std::move(required.error()));
  auto config = read_service_config(for_config, value.position());
  if (!config) return document::read_failure(std::move(config.error()));
  out.config = std::move(*config);
  return out;
}

void write_service_entries(document::JsonWriter& out, const Service& service) {
  out.key("name").string(service.name);
  out.key("label").string(service.label);
  if (service.description) out.key("description").string(*service.description);
  out.key("source").string(service.source);
  out.key("resources");
  write_resource_config(out, service.resources);
  out.key("health_check");
  write_health_check_config(out, service.health_check);
  out.key("restart");
  write_restart_config(out, service.restart);
  out.key("shutdown_timeout").string(service.shutdown_timeout);
  // An empty list is left out because it reads back as empty anyway. The variants map below is
  // written even when empty, since there absent and empty are different values.
  if (!service.depends_on.empty()) {
    out.key("depends_on");
    detail::write_string_list(out, service.depends_on);
  }
  if (service.variants) {
    out.key("variants").begin_object();
    for (const auto& [key, variant] : *service.variants) {
      out.key(key);
      write_service_variant(out, variant);
    }
    out.end_object();
  }
  // These entries go into the object already open, without braces of their own; the caller must
  // have begun it.
  write_service_config_entries(out, service.config);
}

void write_service(document::JsonWriter& out, const Service& service) {
  out.begin_object();
  write_service_entries(out, service);
  out.end_object();
}

}  // namespace corvane::manifest
