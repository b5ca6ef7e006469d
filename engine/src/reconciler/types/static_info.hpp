#pragma once
// The static part of an instance record: where unpacked content is served from, on which port and
// URL prefix, since when.

#include <cstdint>
#include <filesystem>
#include <string>

#include "reconciler/types/record_json.hpp"
#include "document/json_writer.hpp"
#include "document/read_error.hpp"
#include "document/value.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler {

struct StaticInfo {
  std::uint16_t port = 0;
  std::filesystem::path extracted_path;
  std::string root_path;
  base::UtcTime mounted_at;

  friend bool operator==(const StaticInfo&, const StaticInfo&) = default;
};

// Fails only on a path that is not valid UTF-8 or a time it cannot represent.
WriteResult write_static_info(document::JsonWriter& out, const StaticInfo& info);
// An object with all four keys, or an array of exactly the four values in field order.
document::ReadResult<StaticInfo> read_static_info(const document::Value& value);

}  // namespace corvane::reconciler
