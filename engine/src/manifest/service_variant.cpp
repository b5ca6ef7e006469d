/*
 * Reads and writes the per-platform parts that can take the place of a service's own. Known keys
 * are read as they are met, while other members are collected and offered to read_service_config
 * once the record has been walked. Every part is optional and is written only when present, so a
 * part left out stays distinct from one that holds default values.
 */
#include "manifest/service_variant.hpp"

#include <array>

namespace corvane::manifest {

namespace {

enum Field : std::size_t { Source, Resources, HealthCheck, Restart };
constexpr std::array<std::string_view, 4> kFields{"source", "resources", "health_check", "restart"};

using document::ReadResult;
using document::Value;

}  // namespace

ReadResult<ServiceVariant> read_service_variant(const Value& value, document::ReadMode mode) {
  ServiceVariant out;
  // Pointers into `value`, used before this call returns.
  detail::Buffered for_config;
  document::StructReader reader("ServiceVariant", kFields);
  auto read = reader.read(
      value, mode,
      [&](std::size_t field, const Value& v) -> ReadResult<void> {
        switch (field) {
          case Source:
            return document::assign(out.source, document::read_optional(v, [mode](const Value& text) {
                                      return document::read_string(text, mode);
                                    }));
          case Resources:
            return document::assign(out.resources, document::read_optional(v, [mode](const Value& record) {
                                      return read_resource_config(record, mode);
                                    }));
          case HealthCheck:
            return document::assign(out.health_check, document::read_optional(v, [mode](const Value& record) {
                                      return read_health_check_config(record, mode);
                                    }));
          // Stands for Restart. Keys missing inside a part take the defaults of its type, not the
          // service's values: a restart with only mode "always" gets 3 attempts even if the
          // service sets 10.
          default:
            return document::assign(out.restart, document::read_optional(v, [mode](const Value& record) {
                                      return read_restart_config(record, mode);
                                    }));
        }
      },
      [&](const document::Member& member) -> ReadResult<void> {
        for_config.push_back(&member);
        return {};
      });
  if (!read) return document::read_failure(std::move(read.error()));
  // With type "static" and no port, the read fails and `config` stays absent as a whole. Failures
  // in the four known keys have already ended the call above.
  if (auto config = read_service_config(for_config, value.position())) out.config = std::move(*config);
  return out;
}

void write_service_variant(document::JsonWriter& out, const ServiceVariant& variant) {
  out.begin_object();
  if (variant.source) out.key("source").string(*variant.source);
  if (variant.resources) {
    out.key("resources");
    write_resource_config(out, *variant.resources);
  }
  if (variant.health_check) {
    out.key("health_check");
    write_health_check_config(out, *variant.health_check);
  }
  if (variant.restart) {
    out.key("restart");
    write_restart_config(out, *variant.restart);
  }
  // Writes the `type` tag along with the settings, which reading needs to choose between the two
  // types.
  if (variant.config) write_service_config_entries(out, *variant.config);
  out.end_object();
}

}  // namespace corvane::manifest
