/*
 * Converts the process part of an instance record to and from JSON. The writer emits the keys in
 * table order and stops at the first path or time that cannot be represented, leaving its object
 * open, so the caller has to discard the output. The reader fills a default ProcessInfo by key
 * index and then checks that the required keys were present.
 */
#include "reconciler/types/process_info.hpp"

#include <array>

#include "document/typed_reader.hpp"

namespace corvane::reconciler {

namespace {

// The writer, the switch in the reader and the required list all refer to these keys by position,
// so they change together.
constexpr std::array<std::string_view, 8> fields{"pid",  "port",       "binary_path", "env",
                                                 "args", "started_at", "stdout_path", "stderr_path"};

}  // namespace

WriteResult write_process_info(document::JsonWriter& out, const ProcessInfo& info) {
  out.begin_object();
  out.key(fields[0]).unsigned_integer(info.pid);
  out.key(fields[1]);
  if (info.port) {
    out.unsigned_integer(*info.port);
  } else {
    out.null();
  }
  out.key(fields[2]);
  if (auto written = write_path(out, info.binary_path); !written) return written;
  out.key(fields[3]).begin_object();
  // The map iterates in key order, so equal environments give the same text; the arguments below
  // keep their own order, which matters to the child.
  for (const auto& [name, value] : info.env) out.key(name).string(value);
  out.end_object();
  out.key(fields[4]).begin_array();
  for (const std::string& arg : info.args) out.string(arg);
  out.end_array();
  out.key(fields[5]);
  if (auto written = write_time(out, info.started_at); !written) return written;
  out.key(fields[6]);
  if (auto written = write_path(out, info.stdout_path); !written) return written;
  out.key(fields[7]);
  if (auto written = write_path(out, info.stderr_path); !written) return written;
  out.end_object();
  return {};
}

document::ReadResult<ProcessInfo> read_process_info(const document::Value& value) {
  document::StructReader reader("ProcessInfo", fields, /*accepts_array_form=*/true);
  ProcessInfo info;
  auto read = reader.read(
      value, document::ReadMode::Direct, [&](std::size_t index, const document::Value& field) -> document::ReadResult<void> {
        switch (index) {
          case 0: return document::assign(info.pid, document::read_integer<std::uint32_t>(field));
          case 1:
            return document::assign(info.port, document::read_optional(field, [](const document::Value& v) {
                                      return document::read_integer<std::uint16_t>(v);
                                    }));
          case 2: return document::assign(info.binary_path, read_path(field));
          case 3: return document::assign(info.env, document::read_string_map(field));
          case 4: return document::assign(info.args, document::read_string_list(field));
          case 5: return document::assign(info.started_at, read_time(field));
          case 6: return document::assign(info.stdout_path, read_path(field));
          // Index 7, stderr_path; a key added to the table needs its own case before this one.
          default: return document::assign(info.stderr_path, read_path(field));
        }
      });
  if (!read) return document::read_failure(std::move(read.error()));
  // Index 1, the port, is the only one left out: a record without that key keeps the empty
  // optional from the default ProcessInfo.
  if (auto required = reader.require({0, 2, 3, 4, 5, 6, 7}); !required) {
    return document::read_failure(std::move(required.error()));
  }
  return info;
}

}  // namespace corvane::reconciler
