#pragma once
// The user's per-service changes to the environment and arguments of binary services on this
// machine. They are kept apart from the manifest and applied to each processed copy of it.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/record_io.hpp"
#include "document/typed_reader.hpp"

namespace corvane::manifest {

enum class MergeStrategy : std::uint8_t { Merge, Replace };

// "merge" or "replace".
std::string_view to_string(MergeStrategy strategy);
std::ostream& operator<<(std::ostream& out, MergeStrategy strategy);

struct ServiceOverride {
  std::map<std::string, std::string> env;
  MergeStrategy env_merge_strategy = MergeStrategy::Merge;
  std::vector<std::string> args;
  MergeStrategy args_merge_strategy = MergeStrategy::Merge;

  // Merge puts each entry into `base`, replacing a value under the same key; replace returns `env` alone.
  std::map<std::string, std::string> apply_env(std::map<std::string, std::string> base) const;
  // Merge appends `args` to `base`, keeping repeats; replace returns `args` alone.
  std::vector<std::string> apply_args(std::vector<std::string> base) const;

  friend bool operator==(const ServiceOverride&, const ServiceOverride&) = default;
};

struct ServiceOverrides {
  std::map<std::string, ServiceOverride> services;  // by service name, compared exactly

  friend bool operator==(const ServiceOverrides&, const ServiceOverrides&) = default;
};

// The JSON form of ServiceOverrides is the name map itself; a name given twice keeps its later entry.
document::ReadResult<ServiceOverrides> read_service_overrides(const document::Value& value, document::ReadMode mode);
document::ReadResult<ServiceOverride> read_service_override(const document::Value& value, document::ReadMode mode);
// Strict JSON text, as the engine database and the API hold it.
document::ReadResult<ServiceOverrides> service_overrides_from_json(std::string_view text);

// Every override with all four keys, also when `env` or `args` is empty.
void write_service_overrides(document::JsonWriter& out, const ServiceOverrides& overrides);
void write_service_override(document::JsonWriter& out, const ServiceOverride& service_override);
std::string to_json(const ServiceOverrides& overrides);

}  // namespace corvane::manifest
