#pragma once
// The record of one started service instance, kept as `instance.json` in the service's folder so
// the engine finds its instances again after a restart. A plain value: copies are deep.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "reconciler/types/health_info.hpp"
#include "reconciler/types/process_info.hpp"
#include "reconciler/types/record_json.hpp"
#include "reconciler/types/restart_info.hpp"
#include "reconciler/types/static_info.hpp"
#include "base/clock.hpp"
#include "document/json_writer.hpp"
#include "document/read_error.hpp"
#include "document/value.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler {

struct InstanceMarker {
  std::string service_name;
  // "binary" or "static"; held as text and checked by validate().
  std::string service_type;
  std::string service_runtime_hash;
  std::optional<ProcessInfo> process;
  std::optional<StaticInfo> static_info;
  HealthInfo health;
  RestartInfo restart;
  base::UtcTime created_at;
  base::UtcTime updated_at;

  // Sets updated_at to the clock's current UTC time; nothing else changes.
  void touch(const base::Clock& clock = base::system_clock());

  // The message of the first failed check: the type word, the part the type needs, both parts,
  // an empty name, an empty runtime hash.
  tl::expected<void, std::string> validate() const;

  // Turns invalid UTF-8 in every text field into U+FFFD, so that the record can be written and
  // read back. `service_name` is left alone: it names the record's folder, so a caller refuses a
  // bad one rather than file the record under another name. Paths are left to the writer, which
  // refuses one that is not UTF-8.
  void replace_invalid_utf8();

  bool is_binary() const { return service_type == "binary" && process.has_value(); }
  bool is_static() const { return service_type == "static" && static_info.has_value(); }

  friend bool operator==(const InstanceMarker&, const InstanceMarker&) = default;
};

// Every key in field order; the part that does not apply is written as null.
WriteResult write_instance_marker(document::JsonWriter& out, const InstanceMarker& marker);
// An object, or an array of exactly the nine values in field order. Unknown keys are skipped.
document::ReadResult<InstanceMarker> read_instance_marker(const document::Value& value);

// The text of `instance.json`: pretty JSON with two-space indentation, nothing after the last brace.
tl::expected<std::string, std::string> format_instance_marker(const InstanceMarker& marker);
// Exactly one JSON value, the record, with only white space around it.
document::ReadResult<InstanceMarker> parse_instance_marker(std::string_view text);

}  // namespace corvane::reconciler
