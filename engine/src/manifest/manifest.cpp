/*
 * Reads a manifest from JSON or YAML text, checks it and writes it back as JSON. `from_string`
 * runs the whole intake in a fixed order: parse, give unnamed services their key as name,
 * validate. `read_manifest` does the first step alone, for callers that hold a parsed value.
 * Validation ends with a search for dependency cycles, which relies on the pass before it having
 * proved that every dependency exists.
 */
#include "manifest/manifest.hpp"

#include <array>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "document/json_or_yaml.hpp"

namespace corvane::manifest {

namespace {

constexpr std::string_view kLogTarget = "corvane::manifest::manifest";

// Positions in `kFields`, used both to pick the field in `read_field` and to name the required
// ones in `read_manifest`.
enum Field : std::size_t { Version, Services, Source, AppliedAt };
constexpr std::array<std::string_view, 4> kFields{"version", "services", "source", "applied_at"};

using document::ReadMode;
using document::ReadResult;
using document::Value;

ReadResult<base::UtcTime> read_date_time(const Value& value, ReadMode mode) {
  auto text = document::read_string(value, mode);
  if (!text) return document::read_failure(std::move(text.error()));
  auto time = base::UtcTime::parse_rfc3339(*text);
  if (!time) {
    // The parser knows only the text, so its message is paired here with the value's position in
    // the document.
    return document::read_failure(
        document::ReadError{document::ReadErrorCategory::Data, std::move(time.error()), value.position()});
  }
  return *time;
}

ReadResult<void> read_field(Manifest& out, std::size_t field, const Value& v, ReadMode mode) {
  switch (field) {
    case Version: return document::assign(out.version, document::read_string(v, mode));
    case Services:
      return document::assign(out.services, document::read_map(v, mode, [mode](const Value& service) {
                                return read_service(service, mode);
                              }));
    case Source:
      return document::assign(out.source, document::read_optional(v, [mode](const Value& text) {
                                return document::read_string(text, mode);
                              }));
    default:
      return document::assign(out.applied_at, document::read_optional(v, [mode](const Value& text) {
                                return read_date_time(text, mode);
                              }));
  }
}

// Depth-first search for a dependency edge back into the current path, with an explicit stack so
// that a long dependency chain cannot exhaust the thread's stack. It reports what the plain recursive
// search would: the service at which the edge was found, " -> ", and the dependency that closed it.
class CycleSearch {
 public:
  // Keeps a reference, and later pointers to the map's entries, so the map must stay alive and
  // unchanged while the search is in use.
  explicit CycleSearch(const std::map<std::string, Service>& services) : services_(services) {}

  // Searches from `start` unless it was visited by an earlier call.
  std::optional<std::string> from(const std::string& start) {
    // What earlier calls visited without finding a cycle cannot lead into one, so it is skipped.
    // Over all starts each dependency is looked at no more than once.
    if (visited_.contains(start)) return std::nullopt;
    const auto node = services_.find(start);
    enter(*node);
    while (!stack_.empty()) {
      // This reference holds only until `enter` pushes, which may move the frames. That is why
      // `next` is advanced before the push and `frame` is not touched after it.
      Frame& frame = stack_.back();
      const std::vector<std::string>& dependencies = frame.entry->second.depends_on;
      if (frame.next == dependencies.size()) {
        // The service leaves the path but stays visited. If a needs b and c, and both need d, then
        // d is off the path when c names it, and no cycle is reported.
        on_path_.erase(frame.entry->first);
        stack_.pop_back();
        continue;
      }
      const std::string& dependency = dependencies[frame.next++];
      if (!visited_.contains(dependency)) {
        // Every dependency names a key by now: their existence is checked before any cycle search.
        enter(*services_.find(dependency));
      } else if (on_path_.contains(dependency)) {
        // With a needing b, b needing c and c needing b, a search from a reports "c -> b"; a
        // service that needs itself gives "a -> a". The text is built before the stack is cleared,
        // because `frame` lives in it.
        std::string cycle = fmt::format("{} -> {}", frame.entry->first, dependency);
        stack_.clear();
        on_path_.clear();
        return cycle;
      }
    }
    return std::nullopt;
  }

 private:
  using Entry = std::map<std::string, Service>::value_type;
  struct Frame {
    const Entry* entry;
    std::size_t next = 0;  // the next dependency to look at
  };

  // Marking on entry, not on exit, keeps a service from being pushed twice, so the stack never
  // grows beyond the number of services.
  void enter(const Entry& entry) {
    visited_.insert(entry.first);
    on_path_.insert(entry.first);
    stack_.push_back(Frame{&entry});
  }

  const std::map<std::string, Service>& services_;
  // Views of the map's keys, which outlive the search.
  std::unordered_set<std::string_view> visited_;
  // The same services as in `stack_`, held as a set so that testing for a closing edge needs no
  // walk along the stack.
  std::unordered_set<std::string_view> on_path_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<Manifest> Manifest::from_string(std::string_view text) {
  log::debug(kLogTarget, "Parsing manifest string");
  auto manifest = document::parse_json_or_yaml(text, [](const Value& value) { return read_manifest(value, ReadMode::Direct); });
  if (!manifest) return manifest;
  for (auto& [key, service] : manifest->services) {
    // Filled in before validation, so the service's own checks see the final name. A name the
    // document gave is kept.
    if (service.name.empty()) service.name = key;
  }
  if (auto valid = manifest->validate(); !valid) return fail(std::move(valid.error()));
  return manifest;
}

Result<void> Manifest::validate() const {
  if (version.empty()) return fail(CorvaneError::manifest("Manifest version cannot be empty"));
  for (const auto& [key, service] : services) {
    if (auto valid = service.validate(); !valid) return valid;
  }
  // A loop of its own, so that every service has passed its own checks before any dependency is
  // judged. Dependencies are matched against map keys, not against `name`.
  for (const auto& [key, service] : services) {
    for (const std::string& dependency : service.depends_on) {
      if (!services.contains(dependency)) {
        return fail(CorvaneError::manifest(
            fmt::format("Service '{}' depends on '{}' which does not exist in manifest", key, dependency)));
      }
    }
  }
  // One search serves all starts and so shares its visited set. Each key is tried as a start
  // because services may form groups with no edges between them.
  CycleSearch search(services);
  for (const auto& [key, service] : services) {
    if (auto cycle = search.from(key)) {
      return fail(CorvaneError::manifest(fmt::format("Circular dependency detected: {}", *cycle)));
    }
  }
  return {};
}

ReadResult<Manifest> read_manifest(const Value& value, ReadMode mode) {
  Manifest out;
  document::StructReader reader("Manifest", kFields);
  auto read = reader.read(value, mode, [&](std::size_t field, const Value& v) { return read_field(out, field, v, mode); });
  if (!read) return document::read_failure(std::move(read.error()));
  // Asks only for the two fields to be present; an empty version is left for `validate` to refuse.
  if (auto required = reader.require({Version, Services}); !required) {
    return document::read_failure(std::move(required.error()));
  }
  return out;
}

void write_manifest(document::JsonWriter& out, const Manifest& manifest) {
  out.begin_object();
  out.key("version").string(manifest.version);
  out.key("services").begin_object();
  // The map is sorted, so services come out in key order whatever order the document had.
  for (const auto& [key, service] : manifest.services) {
    out.key(key);
    write_service(out, service);
  }
  out.end_object();
  if (manifest.source) out.key("source").string(*manifest.source);
  if (manifest.applied_at) out.key("applied_at").string(manifest.applied_at->to_rfc3339());
  out.end_object();
}

std::string to_json(const Manifest& manifest) {
  document::JsonWriter out(document::JsonStyle::Compact);
  write_manifest(out, manifest);
  return out.take();
}

}  // namespace corvane::manifest
