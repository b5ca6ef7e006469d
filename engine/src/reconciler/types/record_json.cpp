/*
 * Holds the conversions for paths and times that the record readers and writers share. The writers
 * check a value before passing it to the JSON writer, so a refused one adds nothing to the output,
 * though a key written by the caller is already there. The optional forms write null for an absent
 * value and otherwise defer to the plain ones.
 */
#include "reconciler/types/record_json.hpp"

#include <fmt/format.h>

#include "document/reader_messages.hpp"
#include "document/typed_reader.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler {

namespace {

constexpr std::string_view invalid_utf8_path = "path contains invalid UTF-8 characters";

}  // namespace

WriteResult write_path(document::JsonWriter& out, const std::filesystem::path& path) {
  if (!base::is_valid_utf8(path.native())) return tl::unexpected(std::string(invalid_utf8_path));
  out.string(path.native());
  return {};
}

WriteResult write_optional_path(document::JsonWriter& out, const std::optional<std::filesystem::path>& path) {
  if (!path) {
    out.null();
    return {};
  }
  return write_path(out, *path);
}

WriteResult write_time(document::JsonWriter& out, const base::UtcTime& time) {
  const std::int64_t year = time.civil().year;
  // Both ends are allowed: year 9999 is written, while 10000 and -1 are refused.
  if (year < 0 || year > 9999) {
    return tl::unexpected(fmt::format("date-time {} lies outside the years 0000 to 9999", time.to_rfc3339()));
  }
  out.string(time.to_rfc3339());
  return {};
}

WriteResult write_optional_time(document::JsonWriter& out, const std::optional<base::UtcTime>& time) {
  if (!time) {
    out.null();
    return {};
  }
  return write_time(out, *time);
}

document::ReadResult<base::UtcTime> read_time(const document::Value& value) {
  if (!value.is_string()) return document::read_failure(document::invalid_type(value, "an RFC 3339 date-time"));
  auto time = base::UtcTime::parse_rfc3339(value.text());
  if (!time) {
    // The error joins the parser's message with the offending text and carries the value's
    // position, so a bad time can be found in its document.
    return document::read_failure(document::ReadError{
        document::ReadErrorCategory::Data, fmt::format("{} in \"{}\"", time.error(), value.text()), value.position()});
  }
  return *time;
}

document::ReadResult<std::optional<base::UtcTime>> read_optional_time(const document::Value& value) {
  return document::read_optional(value, [](const document::Value& v) { return read_time(v); });
}

document::ReadResult<std::filesystem::path> read_path(const document::Value& value) {
  if (!value.is_string()) return document::read_failure(document::invalid_type(value, "a path string"));
  return std::filesystem::path(value.text());
}

}  // namespace corvane::reconciler
