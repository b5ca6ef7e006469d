#pragma once
// Turns the package's chunks into progress reports: with a known total, one report at each step of
// at least 5 points and always one at 100 %; without a total, a line per chunk and no event.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace app_lib::updater {

struct ProgressReport {
  std::string line;  // for standard output, line feed included
  // The `update-download-progress` payload, when this chunk sends one.
  std::optional<std::string> event_payload;
};

class DownloadProgress {
 public:
  void reset();
  std::optional<ProgressReport> on_chunk(std::size_t length, std::optional<std::uint64_t> total);

 private:
  // Two counters, each under its own lock held for one chunk's update.
  std::mutex downloaded_mutex_;
  std::uint64_t downloaded_ = 0;
  std::mutex percentage_mutex_;
  std::uint8_t last_percentage_ = 0;
};

}  // namespace app_lib::updater
