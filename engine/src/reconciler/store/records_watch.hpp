#pragma once
// Tells a listing whether anything under the services folder changed since a full listing read it,
// so that a folder at rest is not looked at record by record every cycle. The kernel reports each
// change to the folder, to each service folder and to each record file; any doubt (a report, an
// overflow, a watch that could not be set) means the next listing reads the folder again.
// Thread-safe: listings run on the blocking pool while the cycle asks from an io thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/unique_fd.hpp"

namespace corvane::reconciler {

class RecordsWatch {
 public:
  using Listing = std::uint64_t;

  // Without inotify (or over its limits) every question is answered "changed".
  explicit RecordsWatch(std::filesystem::path services_dir);

  // Before a full listing opens the folder: what it finds from here on is watched.
  std::optional<Listing> begin_listing();
  // Before the listing reads a service folder's record, so a change after the read is reported.
  void watch_service(Listing listing, const std::string& name);
  // Whether nothing was reported since the listing began, every part of it was watched, and no
  // later listing began. Asked as a listing ends, it tells whether the folder still holds what the
  // listing read; asked later, whether it still does.
  bool unchanged_since(Listing listing);

 private:
  bool add(const std::filesystem::path& path, std::uint32_t mask);

  std::filesystem::path services_dir_;
  std::mutex mutex_;
  base::UniqueFd inotify_;
  Listing latest_ = 0;
  // Whether the latest listing can still be vouched for: no report since it began, every watch set.
  bool latest_clean_ = false;
};

}  // namespace corvane::reconciler
