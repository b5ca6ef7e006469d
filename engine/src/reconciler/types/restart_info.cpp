/*
 * Converts the restart bookkeeping to and from JSON through one table of keys. The writer emits
 * every key, with null for an absent time, and returns early with the object open if a time cannot
 * be written. The reader dispatches on the key's index and then checks the required ones.
 */
#include "reconciler/types/restart_info.hpp"

#include <array>

#include "document/typed_reader.hpp"

namespace corvane::reconciler {

namespace {

// The order is shared by the writer, the reader's switch and the required list below.
constexpr std::array<std::string_view, 4> fields{"count", "last_restart", "next_eligible", "consecutive_failures"};

}  // namespace

WriteResult write_restart_info(document::JsonWriter& out, const RestartInfo& restart) {
  out.begin_object();
  out.key(fields[0]).unsigned_integer(restart.count);
  out.key(fields[1]);
  if (auto written = write_optional_time(out, restart.last_restart); !written) return written;
  out.key(fields[2]);
  if (auto written = write_optional_time(out, restart.next_eligible); !written) return written;
  out.key(fields[3]).unsigned_integer(restart.consecutive_failures);
  out.end_object();
  return {};
}

document::ReadResult<RestartInfo> read_restart_info(const document::Value& value) {
  document::StructReader reader("RestartInfo", fields, /*accepts_array_form=*/true);
  RestartInfo restart;
  auto read = reader.read(value, document::ReadMode::Direct,
                          [&](std::size_t index, const document::Value& field) -> document::ReadResult<void> {
                            switch (index) {
                              case 0: return document::assign(restart.count, document::read_integer<std::uint32_t>(field));
                              case 1: return document::assign(restart.last_restart, read_optional_time(field));
                              case 2: return document::assign(restart.next_eligible, read_optional_time(field));
                              default:
                                return document::assign(restart.consecutive_failures,
                                                        document::read_integer<std::uint32_t>(field));
                            }
                          });
  if (!read) return document::read_failure(std::move(read.error()));
  // Only the two counters are required. {"count": 2, "consecutive_failures": 1} reads with both
  // times empty, whereas {"count": 2} is refused because index 3 is missing.
  if (auto required = reader.require({0, 3}); !required) return document::read_failure(std::move(required.error()));
  return restart;
}

}  // namespace corvane::reconciler
