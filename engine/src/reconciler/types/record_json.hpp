#pragma once
// Pieces shared by the readers and writers of the instance record and the status views: paths,
// date-times and the failure type of a writer.

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "document/json_writer.hpp"
#include "document/read_error.hpp"
#include "document/value.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler {


// A writer fails only on a value it cannot represent; the text says which. Callers wrap it into
// their own error.
using WriteResult = tl::expected<void, std::string>;

// Paths are written as their text and must be valid UTF-8.
WriteResult write_path(document::JsonWriter& out, const std::filesystem::path& path);
WriteResult write_optional_path(document::JsonWriter& out, const std::optional<std::filesystem::path>& path);

// RFC 3339 in UTC. A time whose year lies outside 0000..9999 is refused: the reader could not take
// it back, and a record written with one would be thrown away as corrupt on the next read.
WriteResult write_time(document::JsonWriter& out, const base::UtcTime& time);
WriteResult write_optional_time(document::JsonWriter& out, const std::optional<base::UtcTime>& time);

document::ReadResult<base::UtcTime> read_time(const document::Value& value);
document::ReadResult<std::optional<base::UtcTime>> read_optional_time(const document::Value& value);
document::ReadResult<std::filesystem::path> read_path(const document::Value& value);

}  // namespace corvane::reconciler
