#pragma once
// How the last background download of a service stands: running, unpacked, or failed.

#include <filesystem>
#include <string>
#include <variant>

namespace corvane::reconciler::controller {

struct DownloadInProgress {
  friend bool operator==(const DownloadInProgress&, const DownloadInProgress&) = default;
};

struct DownloadCompleted {
  std::filesystem::path extracted;
  friend bool operator==(const DownloadCompleted&, const DownloadCompleted&) = default;
};

struct DownloadFailed {
  std::string error;
  friend bool operator==(const DownloadFailed&, const DownloadFailed&) = default;
};

using DownloadResult = std::variant<DownloadCompleted, DownloadFailed, DownloadInProgress>;

}  // namespace corvane::reconciler::controller
