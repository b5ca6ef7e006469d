#include "reconciler/controller/stop_owner_check.hpp"

#include <algorithm>
#include <system_error>

#include "proc/process_id.hpp"

namespace corvane::reconciler::controller {

namespace fs = std::filesystem;

namespace {

// The folder as the kernel would show it in a process's links: absolute, links resolved.
fs::path resolved(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  return ec ? fs::path() : real;
}

}  // namespace

bool lies_within(const fs::path& path, const fs::path& folder) {
  if (folder.empty() || path.empty()) return false;
  const auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  // A trailing separator leaves an empty last component in `folder`.
  return in_folder == folder.end() || (std::next(in_folder) == folder.end() && in_folder->empty());
}

bool is_service_process(const proc::ProcessTable& processes, pid_t pid, const ServiceFolders& folders) {
  if (!proc::signallable_pid(static_cast<std::uint64_t>(pid)) || proc::is_engine_process(pid)) {
    return false;
  }
  const fs::path data = resolved(folders.data);
  if (const auto cwd = processes.cwd(pid); cwd && !data.empty() && *cwd == data) return true;
  const fs::path cache = resolved(folders.cache);
  if (const auto exe = processes.exe(pid); exe && !cache.empty() && lies_within(*exe, cache) && *exe != cache) {
    return true;
  }
  return false;
}

}  // namespace corvane::reconciler::controller
