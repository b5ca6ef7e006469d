/*
 * Adds up chunk lengths and decides which chunks are worth a report.
 */
#include "updater/download_progress.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace app_lib::updater {

void DownloadProgress::reset() {
  {
    std::lock_guard lock(downloaded_mutex_);
    downloaded_ = 0;
  }
  std::lock_guard lock(percentage_mutex_);
  last_percentage_ = 0;
}

std::optional<ProgressReport> DownloadProgress::on_chunk(std::size_t length, std::optional<std::uint64_t> total) {
  std::uint64_t downloaded = 0;
  {
    std::lock_guard lock(downloaded_mutex_);
    downloaded_ += length;
    downloaded = downloaded_;
  }
  if (!total) return ProgressReport{fmt::format("Downloaded: {} bytes\n", downloaded), std::nullopt};

  double ratio = static_cast<double>(downloaded) * 100.0 / static_cast<double>(*total);
  // A total of 0 with nothing received gives 0/0, which is NaN and counts as 0. With bytes
  // received it gives infinity, which the clamp turns into 255, keeping the narrowing cast
  // defined.
  if (std::isnan(ratio)) ratio = 0;
  const auto percentage = static_cast<std::uint8_t>(std::clamp(ratio, 0.0, 255.0));
  {
    std::lock_guard lock(percentage_mutex_);
    // With a total of 200, 9 bytes are 4 % and stay silent, 10 bytes are 5 % and are reported, and
    // the next report comes at 10 %.
    if (!(percentage >= last_percentage_ + 5 || percentage == 100)) return std::nullopt;
    last_percentage_ = percentage;
  }
  return ProgressReport{
      fmt::format("Download progress: {}% ({}/{})\n", percentage, downloaded, *total),
      fmt::format("{{\"downloaded\":{},\"percentage\":{},\"total\":{}}}", downloaded, percentage, *total)};
}

}  // namespace app_lib::updater
