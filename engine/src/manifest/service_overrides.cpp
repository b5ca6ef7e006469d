/*
 * Applies per-service changes of environment and arguments to a manifest, and reads and writes
 * them as JSON. Manifest::override_with finds the service for each override, and
 * Service::override_with has the ServiceOverride work out new values from the old ones.
 * Environment and arguments each follow their own strategy, so one can be merged while the other
 * is replaced. Merging arguments appends them, so applying the same override twice to one manifest
 * repeats them; each application needs a fresh copy.
 */
#include "manifest/service_overrides.hpp"

#include <array>

#include <fmt/format.h>

#include "log/log.hpp"
#include "manifest/manifest.hpp"
#include "manifest/service.hpp"
#include "document/json_reader.hpp"

namespace corvane::manifest {

namespace {

constexpr std::string_view kServiceLogTarget = "corvane::manifest::service";

// Ordered like MergeStrategy, since read_strategy casts the index of the word to the enumerator
// and to_string indexes with it.
constexpr std::array<std::string_view, 2> kStrategyWords{"merge", "replace"};

enum Field : std::size_t { Env, EnvMergeStrategy, Args, ArgsMergeStrategy };
constexpr std::array<std::string_view, 4> kFields{"env", "env_merge_strategy", "args", "args_merge_strategy"};

using document::ReadMode;
using document::ReadResult;
using document::Value;

ReadResult<MergeStrategy> read_strategy(const Value& value, ReadMode mode) {
  auto word = document::read_enum(value, kStrategyWords, "enum MergeStrategy", mode);
  if (!word) return document::read_failure(std::move(word.error()));
  return static_cast<MergeStrategy>(*word);
}

}  // namespace

std::string_view to_string(MergeStrategy strategy) { return kStrategyWords[static_cast<std::size_t>(strategy)]; }

std::ostream& operator<<(std::ostream& out, MergeStrategy strategy) { return out << to_string(strategy); }

// With base A=1, B=2 and env B=3, C=4, merge gives A=1, B=3, C=4 and replace gives B=3, C=4. Merge
// cannot remove a key; replace with an empty env removes them all.
std::map<std::string, std::string> ServiceOverride::apply_env(std::map<std::string, std::string> base) const {
  if (env_merge_strategy == MergeStrategy::Replace) return env;
  for (const auto& [key, value] : env) base.insert_or_assign(key, value);
  return base;
}

std::vector<std::string> ServiceOverride::apply_args(std::vector<std::string> base) const {
  if (args_merge_strategy == MergeStrategy::Replace) return args;
  // The service's own arguments stay in front: base "-v" with args "-v", "-q" gives "-v", "-v",
  // "-q".
  base.insert(base.end(), args.begin(), args.end());
  return base;
}

Result<void> Service::override_with(const ServiceOverride& service_override) {
  BinaryConfig* binary = config.as_binary();
  // Reported as success, so that an override for a static service does not end the loop in
  // Manifest::override_with.
  if (!binary) {
    log::warn(kServiceLogTarget, fmt::format("Service overrides do not apply to Static services (service: {})", name));
    return {};
  }
  // The old map is moved out and the member is assigned the result at once, so it is not left in
  // its moved-from state. Under replace the old entries are simply dropped.
  binary->env = service_override.apply_env(std::move(binary->env));
  binary->args = service_override.apply_args(std::move(binary->args));
  return {};
}

Result<void> Manifest::override_with(const ServiceOverrides& overrides) {
  for (const auto& [name, service_override] : overrides.services) {
    auto service = services.find(name);
    // An override whose service is not in the manifest is skipped without a message.
    if (service == services.end()) continue;
    // The first failure would end the loop, and services handled before it would keep their
    // changes.
    if (auto applied = service->second.override_with(service_override); !applied) return applied;
  }
  return {};
}

ReadResult<ServiceOverride> read_service_override(const Value& value, ReadMode mode) {
  // Keys left out keep empty env and args and the merge strategy, so an empty record changes
  // nothing when applied.
  ServiceOverride out;
  document::StructReader reader("ServiceOverride", kFields);
  auto read = reader.read(value, mode, [&](std::size_t field, const Value& v) -> ReadResult<void> {
    switch (field) {
      case Env: return document::assign(out.env, document::read_string_map(v, mode));
      case EnvMergeStrategy: return document::assign(out.env_merge_strategy, read_strategy(v, mode));
      case Args: return document::assign(out.args, document::read_string_list(v, mode));
      default: return document::assign(out.args_merge_strategy, read_strategy(v, mode));
    }
  });
  if (!read) return document::read_failure(std::move(read.error()));
  return out;
}

ReadResult<ServiceOverrides> read_service_overrides(const Value& value, ReadMode mode) {
  ServiceOverrides out;
  // In Direct mode an empty scalar means no overrides. This has to come before the object check,
  // which would refuse it.
  if (mode == ReadMode::Direct && value.is_empty_scalar()) return out;
  if (!value.is_object()) return document::read_failure(document::invalid_type(value, "struct ServiceOverrides"));
  // The keys are service names rather than fixed fields, so the members are walked by hand instead
  // of through StructReader. The first bad name or entry fails the whole map.
  for (const document::Member& member : value.members()) {
    auto name = document::read_string(member.key, mode);
    if (!name) return document::read_failure(std::move(name.error()));
    auto service_override = read_service_override(member.value, mode);
    if (!service_override) return document::read_failure(std::move(service_override.error()));
    out.services.insert_or_assign(std::move(*name), std::move(*service_override));
  }
  return out;
}

ReadResult<ServiceOverrides> service_overrides_from_json(std::string_view text) {
  auto value = document::read_json(text);
  if (!value) return document::read_failure(std::move(value.error()));
  return read_service_overrides(*value, ReadMode::Direct);
}

void write_service_override(document::JsonWriter& out, const ServiceOverride& service_override) {
  out.begin_object();
  out.key("env");
  detail::write_string_map(out, service_override.env);
  out.key("env_merge_strategy").string(to_string(service_override.env_merge_strategy));
  out.key("args");
  detail::write_string_list(out, service_override.args);
  out.key("args_merge_strategy").string(to_string(service_override.args_merge_strategy));
  out.end_object();
}

void write_service_overrides(document::JsonWriter& out, const ServiceOverrides& overrides) {
  out.begin_object();
  // The map iterates in sorted order, so equal overrides are written in the same order whatever
  // order they were read in.
  for (const auto& [name, service_override] : overrides.services) {
    out.key(name);
    write_service_override(out, service_override);
  }
  out.end_object();
}

std::string to_json(const ServiceOverrides& overrides) {
  document::JsonWriter out(document::JsonStyle::Compact);
  write_service_overrides(out, overrides);
  return out.take();
}

}  // namespace corvane::manifest
