#pragma once
// A small tmpfs mounted for one test, in a mount namespace of the test process's own, so nobody
// else sees it and it goes with the process at the latest.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::e2e {

// Moves the calling process into a mount namespace of its own whose mounts do not propagate back.
// The reason when that cannot be done. Only a process with a single thread may do this.
inline std::optional<std::string> enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / private: ") + std::strerror(errno);
  }
  return std::nullopt;
}

inline std::optional<std::string> mount_tmpfs(const std::filesystem::path& at, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return "mount -t tmpfs on " + at.string() + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

// Whether this machine lets the test mount a tmpfs in a namespace of its own; the reason when it
// does not. Tried in a child process, which leaves the caller's namespaces as they are.
inline std::optional<std::string> tmpfs_mounting_refused(const std::filesystem::path& scratch) {
  int channel[2];
  if (::pipe(channel) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    ::close(channel[0]);
    std::optional<std::string> refused = enter_private_mount_namespace();
    if (!refused) refused = mount_tmpfs(scratch, 1 << 20);
    const std::string text = refused.value_or("");
    [[maybe_unused]] const ssize_t sent = ::write(channel[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string reason;
  char buffer[256];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    reason.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!reason.empty()) return reason;
  return std::nullopt;
}

// Unmounts at the end of the test, lazily: processes that still have files open there keep them.
class TmpfsMount {
 public:
  explicit TmpfsMount(std::filesystem::path at) : at_(std::move(at)) {}
  ~TmpfsMount() { ::umount2(at_.c_str(), MNT_DETACH); }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

 private:
  std::filesystem::path at_;
};

}  // namespace corvane::e2e
