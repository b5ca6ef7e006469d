#include "reconciler/store/records_watch.hpp"

#include <sys/inotify.h>

#include <cerrno>

#include "base/posix_io.hpp"

namespace corvane::reconciler {

namespace {

// A folder's entries coming and going, and the folder itself moving or going. Never a change to the
// content of a file in it: a service's folder also holds its logs and whatever else the service
// writes, and each write would be reported (and paid for by the writer).
constexpr std::uint32_t folder_changes =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A record file's content and status, watched on the file itself: this also reports a write through
// another link to it, or to the file a record that is a symbolic link names.
constexpr std::uint32_t file_changes = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

RecordsWatch::RecordsWatch(std::filesystem::path services_dir)
    : services_dir_(std::move(services_dir)), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

bool RecordsWatch::add(const std::filesystem::path& path, std::uint32_t mask) {
  return ::inotify_add_watch(inotify_.get(), path.c_str(), mask) >= 0;
}

std::optional<RecordsWatch::Listing> RecordsWatch::begin_listing() {
  const std::lock_guard lock(mutex_);
  if (!inotify_) return std::nullopt;
  base::discard_pending(inotify_.get());  // what changed before this listing, it reads as it is
  // Set again each time: a services folder replaced since is a new inode to watch.
  latest_clean_ = add(services_dir_, folder_changes);
  return ++latest_;
}

void RecordsWatch::watch_service(Listing listing, const std::string& name) {
  const std::lock_guard lock(mutex_);
  if (listing != latest_ || !latest_clean_) return;
  const std::filesystem::path folder = services_dir_ / name;
  if (!add(folder, folder_changes)) {
    latest_clean_ = false;
    return;
  }
  // A folder without a record is watched for one to appear.
  if (!add(folder / "instance.json", file_changes) && errno != ENOENT) latest_clean_ = false;
}

bool RecordsWatch::unchanged_since(Listing listing) {
  const std::lock_guard lock(mutex_);
  if (!inotify_ || listing != latest_ || !latest_clean_) return false;
  if (base::discard_pending(inotify_.get())) latest_clean_ = false;
  return latest_clean_;
}

}  // namespace corvane::reconciler
