#pragma once
// The type-specific settings of a service: a binary executable or static web content. In the
// document they stand flattened beside the service's own keys, tagged by `type`.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manifest/record_io.hpp"
#include "document/typed_reader.hpp"

namespace corvane::manifest {

enum class ServiceType : std::uint8_t { Binary, Static };

// "binary" or "static", also the `service_type` of an instance record.
std::string_view to_string(ServiceType type);
std::ostream& operator<<(std::ostream& out, ServiceType type);

struct BinaryConfig {
  std::optional<std::uint16_t> port;
  std::optional<std::string> binary;  // executable's path within the unpacked source
  std::map<std::string, std::string> env;
  std::vector<std::string> args;

  friend bool operator==(const BinaryConfig&, const BinaryConfig&) = default;
};

struct StaticConfig {
  std::uint16_t port = 0;
  std::string root_path = "/";
  std::string index_file = "index.html";
  bool spa_mode = false;  // unknown paths fall back to the index file, for client-side routing
  std::map<std::string, std::string> runtime_config;  // served at /config.json

  friend bool operator==(const StaticConfig&, const StaticConfig&) = default;
};

struct ServiceConfig {
  std::variant<BinaryConfig, StaticConfig> settings;

  ServiceConfig(BinaryConfig binary = {}) : settings(std::move(binary)) {}
  ServiceConfig(StaticConfig static_config) : settings(std::move(static_config)) {}

  ServiceType type() const { return settings.index() == 0 ? ServiceType::Binary : ServiceType::Static; }
  const BinaryConfig* as_binary() const { return std::get_if<BinaryConfig>(&settings); }
  BinaryConfig* as_binary() { return std::get_if<BinaryConfig>(&settings); }
  const StaticConfig* as_static() const { return std::get_if<StaticConfig>(&settings); }
  StaticConfig* as_static() { return std::get_if<StaticConfig>(&settings); }

  friend bool operator==(const ServiceConfig&, const ServiceConfig&) = default;
};

// Reads the part from the members its record left over: the tag `type` may stand anywhere among
// them, and members that the chosen type does not have are dropped. `record` places a missing field.
document::ReadResult<ServiceConfig> read_service_config(const detail::Buffered& members, document::Position record);
// Appends `type` and the type's fields to the object being written.
void write_service_config_entries(document::JsonWriter& out, const ServiceConfig& config);

}  // namespace corvane::manifest
