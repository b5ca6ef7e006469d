#pragma once
// The single-instance guard: a Unix socket in the user's runtime directory. The first launch
// listens on it; a later launch connects, asks the first to bring its window forward, and ends.
// A socket file left by a crashed instance refuses connections and is replaced.

#include <filesystem>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "base/unique_fd.hpp"

namespace app_lib {

class InstanceSocket {
 public:
  // The listening end; the socket file is removed when it goes.
  InstanceSocket(corvane::base::UniqueFd listener, std::filesystem::path path)
      : listener_(std::move(listener)), path_(std::move(path)) {}
  InstanceSocket(InstanceSocket&&) noexcept = default;
  InstanceSocket& operator=(InstanceSocket&&) noexcept = default;
  ~InstanceSocket() { close(); }

  int fd() const { return listener_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // Accepts one waiting launch and drops it; true when there was one.
  bool accept_launch() const;
  // Before a restart, so the new process becomes the first instance.
  void close();

 private:
  corvane::base::UniqueFd listener_;
  std::filesystem::path path_;
};

// Another instance was told to come forward.
struct OtherInstanceNotified {};

tl::expected<std::variant<InstanceSocket, OtherInstanceNotified>, std::string> claim_instance(
    const std::filesystem::path& path);

// $XDG_RUNTIME_DIR (GLib's fallback when unset) / "<identifier>.sock".
std::filesystem::path instance_socket_path(std::string_view identifier);

}  // namespace app_lib
