#pragma once
// A service's resource limits: carried, copied and written, acted on nowhere.

#include <optional>
#include <string>

#include "manifest/record_io.hpp"
#include "document/typed_reader.hpp"

namespace corvane::manifest {

struct ResourceConfig {
  std::optional<std::string> memory;  // as written, e.g. "512MB"
  std::optional<float> cpu;           // cores, e.g. 0.5
  std::optional<std::string> disk;    // as written, e.g. "1GB"

  friend bool operator==(const ResourceConfig&, const ResourceConfig&) = default;
};

document::ReadResult<ResourceConfig> read_resource_config(const document::Value& value, document::ReadMode mode);
// A non-finite cpu has no JSON form and is left out.
void write_resource_config(document::JsonWriter& out, const ResourceConfig& resources);

}  // namespace corvane::manifest
