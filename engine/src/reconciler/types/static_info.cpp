/*
 * Converts a StaticInfo to JSON and back through one shared table of key names. The writer picks
 * its keys from the table by index, and the reader receives that same index for each value and
 * picks the member to fill. A path or time that cannot be written ends the writer early, before
 * the object is closed.
 */
#include "reconciler/types/static_info.hpp"

#include <array>

#include "document/typed_reader.hpp"

namespace corvane::reconciler {

namespace {

// The positions are a contract: the writer's subscripts, the reader's switch and the required list
// all depend on this order.
constexpr std::array<std::string_view, 4> fields{"port", "extracted_path", "root_path", "mounted_at"};

}  // namespace

WriteResult write_static_info(document::JsonWriter& out, const StaticInfo& info) {
  out.begin_object();
  out.key(fields[0]).unsigned_integer(info.port);
  out.key(fields[1]);
  if (auto written = write_path(out, info.extracted_path); !written) return written;
  out.key(fields[2]).string(info.root_path);
  out.key(fields[3]);
  if (auto written = write_time(out, info.mounted_at); !written) return written;
  out.end_object();
  return {};
}

document::ReadResult<StaticInfo> read_static_info(const document::Value& value) {
  document::StructReader reader("StaticInfo", fields, /*accepts_array_form=*/true);
  StaticInfo info;
  auto read = reader.read(value, document::ReadMode::Direct,
                          [&](std::size_t index, const document::Value& field) -> document::ReadResult<void> {
                            switch (index) {
                              case 0: return document::assign(info.port, document::read_integer<std::uint16_t>(field));
                              case 1: return document::assign(info.extracted_path, read_path(field));
                              case 2: return document::assign(info.root_path, document::read_string(field));
                              // Index 3, mounted_at.
                              default: return document::assign(info.mounted_at, read_time(field));
                            }
                          });
  if (!read) return document::read_failure(std::move(read.error()));
  // Without this check an omitted port would pass as the default 0.
  if (auto required = reader.require({0, 1, 2, 3}); !required) return document::read_failure(std::move(required.error()));
  return info;
}

}  // namespace corvane::reconciler
