/*
 * Checks an instance record, cleans its text and converts it to and from JSON. Writing runs from
 * format_instance_marker through write_instance_marker, which hands each nested part to that
 * part's own writer; parse_instance_marker and read_instance_marker mirror this for reading. Both
 * directions share one table of keys, so its order fixes the output as well as the meaning of the
 * reader's indices. Neither direction calls validate() or replace_invalid_utf8(): a caller that
 * needs them runs them itself, the replacement before writing.
 */
#include "reconciler/types/instance_marker.hpp"

#include <array>

#include <fmt/format.h>

#include "document/json_reader.hpp"
#include "document/typed_reader.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler {

namespace {

// A key's position is its index in the writer, in the reader's switch and in the list of required
// keys, so a key moved or inserted here has to be followed in all three.
constexpr std::array<std::string_view, 9> fields{"service_name", "service_type", "service_runtime_hash",
                                                 "process",      "static_info",  "health",
                                                 "restart",      "created_at",   "updated_at"};

void make_valid_utf8(std::string& text) {
  if (!base::is_valid_utf8(text)) text = base::to_utf8_lossy(text);
}

}  // namespace

void InstanceMarker::replace_invalid_utf8() {
  make_valid_utf8(service_type);
  make_valid_utf8(service_runtime_hash);
  if (process) {
    // Two keys may become one; the later of them in the map's order wins.
    std::map<std::string, std::string> env;
    // Map keys are const, so a bad key cannot be repaired in place: each is copied, and the values
    // move into a new map that then replaces the old one. For example, two keys made of the single
    // bytes FE and FF both become U+FFFD, and the value of FF, visited last, is kept.
    for (auto& [key, value] : process->env) {
      std::string valid_key = key;
      make_valid_utf8(valid_key);
      make_valid_utf8(value);
      env.insert_or_assign(std::move(valid_key), std::move(value));
    }
    process->env = std::move(env);
    for (std::string& arg : process->args) make_valid_utf8(arg);
  }
  if (static_info) make_valid_utf8(static_info->root_path);
  // The status offers no way to edit its reason, so it is rebuilt through unhealthy(), which does
  // the replacement.
  if (health.status.is_unhealthy()) health.status = HealthStatus::unhealthy(health.status.reason());
}

void InstanceMarker::touch(const base::Clock& clock) { updated_at = clock.now_utc(); }

tl::expected<void, std::string> InstanceMarker::validate() const {
  if (service_type != "binary" && service_type != "static") {
    return tl::unexpected(fmt::format("Invalid service_type: '{}'. Must be 'binary' or 'static'", service_type));
  }
  if (service_type == "binary" && !process) return tl::unexpected(std::string("Binary service missing process information"));
  if (service_type == "static" && !static_info) {
    return tl::unexpected(std::string("Static service missing static information"));
  }
  // The part that the type needs is known to be present here, so this catches the surplus one: a
  // "static" record with both parts passes the checks above and fails on this line.
  if (process && static_info) {
    return tl::unexpected(std::string("Service cannot have both process and static information"));
  }
  if (service_name.empty()) return tl::unexpected(std::string("Service name cannot be empty"));
  if (service_runtime_hash.empty()) return tl::unexpected(std::string("Service runtime hash cannot be empty"));
  return {};
}

// On a failure the object stays open in `out`, so the caller must drop what was written so far;
// format_instance_marker does so by returning only the error.
WriteResult write_instance_marker(document::JsonWriter& out, const InstanceMarker& marker) {
  out.begin_object();
  out.key(fields[0]).string(marker.service_name);
  out.key(fields[1]).string(marker.service_type);
  out.key(fields[2]).string(marker.service_runtime_hash);
  out.key(fields[3]);
  if (marker.process) {
    if (auto written = write_process_info(out, *marker.process); !written) return written;
  } else {
    out.null();
  }
  out.key(fields[4]);
  if (marker.static_info) {
    if (auto written = write_static_info(out, *marker.static_info); !written) return written;
  } else {
    out.null();
  }
  out.key(fields[5]);
  if (auto written = write_health_info(out, marker.health); !written) return written;
  out.key(fields[6]);
  if (auto written = write_restart_info(out, marker.restart); !written) return written;
  out.key(fields[7]);
  if (auto written = write_time(out, marker.created_at); !written) return written;
  out.key(fields[8]);
  if (auto written = write_time(out, marker.updated_at); !written) return written;
  out.end_object();
  return {};
}

document::ReadResult<InstanceMarker> read_instance_marker(const document::Value& value) {
  document::StructReader reader("InstanceMarker", fields, /*accepts_array_form=*/true);
  InstanceMarker marker;
  auto read = reader.read(
      value, document::ReadMode::Direct, [&](std::size_t index, const document::Value& field) -> document::ReadResult<void> {
        switch (index) {
          case 0: return document::assign(marker.service_name, document::read_string(field));
          case 1: return document::assign(marker.service_type, document::read_string(field));
          case 2: return document::assign(marker.service_runtime_hash, document::read_string(field));
          case 3:
            return document::assign(marker.process, document::read_optional(field, [](const document::Value& v) {
                                      return read_process_info(v);
                                    }));
          case 4:
            return document::assign(marker.static_info, document::read_optional(field, [](const document::Value& v) {
                                      return read_static_info(v);
                                    }));
          case 5: return document::assign(marker.health, read_health_info(field));
          case 6: return document::assign(marker.restart, read_restart_info(field));
          case 7: return document::assign(marker.created_at, read_time(field));
          // Index 8, the last key. A tenth key without a case of its own would land here too and
          // overwrite updated_at.
          default: return document::assign(marker.updated_at, read_time(field));
        }
      });
  if (!read) return document::read_failure(std::move(read.error()));
  // Indices 3 and 4, process and static_info, are not required: a record lacking both still reads,
  // with both parts empty, and it takes validate() to refuse it.
  if (auto required = reader.require({0, 1, 2, 5, 6, 7, 8}); !required) {
    return document::read_failure(std::move(required.error()));
  }
  return marker;
}

tl::expected<std::string, std::string> format_instance_marker(const InstanceMarker& marker) {
  document::JsonWriter out(document::JsonStyle::Pretty);
  if (auto written = write_instance_marker(out, marker); !written) return tl::unexpected(std::move(written.error()));
  return out.take();
}

document::ReadResult<InstanceMarker> parse_instance_marker(std::string_view text) {
  auto value = document::read_json(text);
  if (!value) return document::read_failure(std::move(value.error()));
  return read_instance_marker(*value);
}

}  // namespace corvane::reconciler
