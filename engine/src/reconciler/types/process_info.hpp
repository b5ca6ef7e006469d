#pragma once
// The process part of an instance record: the child that was started, how, and where its output goes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reconciler/types/record_json.hpp"
#include "document/json_writer.hpp"
#include "document/read_error.hpp"
#include "document/value.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::optional<std::uint16_t> port;
  std::filesystem::path binary_path;
  // Only the entries the definition adds; the inherited environment is not recorded.
  std::map<std::string, std::string> env;
  std::vector<std::string> args;
  base::UtcTime started_at;
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;

  friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

// Every key is written, an absent port as null. Fails only on a path that is not valid UTF-8 or a
// time it cannot represent.
WriteResult write_process_info(document::JsonWriter& out, const ProcessInfo& info);
// An object (missing or null `port` reads as absent), or an array of exactly the eight values.
document::ReadResult<ProcessInfo> read_process_info(const document::Value& value);

}  // namespace corvane::reconciler
