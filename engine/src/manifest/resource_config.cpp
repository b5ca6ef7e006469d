/*
 * Reads and writes a service's resource limits, three optional fields that are each left out of
 * the JSON when absent. No field is required, so an object without any of them gives an empty
 * config.
 */
#include "manifest/resource_config.hpp"

#include <array>
#include <cmath>

namespace corvane::manifest {

namespace {

// Positions in `kFields`; disk, the last, is handled by the `default` case of the reader.
enum Field : std::size_t { Memory, Cpu, Disk };
constexpr std::array<std::string_view, 3> kFields{"memory", "cpu", "disk"};

}  // namespace

document::ReadResult<ResourceConfig> read_resource_config(const document::Value& value, document::ReadMode mode) {
  ResourceConfig out;
  document::StructReader reader("ResourceConfig", kFields);
  auto text = [mode](const document::Value& v) { return document::read_string(v, mode); };
  auto read = reader.read(value, mode, [&](std::size_t field, const document::Value& v) -> document::ReadResult<void> {
    switch (field) {
      case Memory: return document::assign(out.memory, document::read_optional(v, text));
      case Cpu: return document::assign(out.cpu, document::read_optional(v, document::read_float32));
      default: return document::assign(out.disk, document::read_optional(v, text));
    }
  });
  if (!read) return document::read_failure(std::move(read.error()));
  return out;
}

void write_resource_config(document::JsonWriter& out, const ResourceConfig& resources) {
  out.begin_object();
  if (resources.memory) out.key("memory").string(*resources.memory);
  // JSON has no form for NaN or infinity, so such a value is left out and reads back as absent.
  if (resources.cpu && std::isfinite(*resources.cpu)) out.key("cpu").floating32(*resources.cpu);
  if (resources.disk) out.key("disk").string(*resources.disk);
  out.end_object();
}

}  // namespace corvane::manifest
