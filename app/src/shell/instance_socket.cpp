#include "shell/instance_socket.hpp"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib.h>

#include <fmt/format.h>

namespace app_lib {

namespace {

using corvane::base::UniqueFd;

tl::expected<sockaddr_un, std::string> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    return tl::unexpected(fmt::format("instance socket path too long: {}", text));
  }
  ::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

UniqueFd unix_socket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// True when an instance accepted the connection; its listener learns of the launch from it.
bool notify_running(const sockaddr_un& address) {
  UniqueFd client = unix_socket();
  if (!client) return false;
  return ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

bool InstanceSocket::accept_launch() const {
  UniqueFd launch(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return static_cast<bool>(launch);
}

void InstanceSocket::close() {
  if (!listener_) return;
  listener_.reset();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

tl::expected<std::variant<InstanceSocket, OtherInstanceNotified>, std::string> claim_instance(
    const std::filesystem::path& path) {
  const auto address = address_of(path);
  if (!address) return tl::unexpected(address.error());
  // Two rounds: a launch racing ours may bind between our failed connect and our bind.
  for (int round = 0; round < 2; ++round) {
    if (notify_running(*address)) return OtherInstanceNotified{};
    UniqueFd listener = unix_socket();
    if (!listener) return tl::unexpected(fmt::format("instance socket: {}", ::strerror(errno)));
    // Nobody answers on a file that is there: it was left by an instance that ended without
    // removing it.
    ::unlink(path.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
        ::listen(listener.get(), 8) == 0) {
      return InstanceSocket(std::move(listener), path);
    }
    if (errno != EADDRINUSE) {
      return tl::unexpected(fmt::format("instance socket {}: {}", path.string(), ::strerror(errno)));
    }
  }
  return tl::unexpected(fmt::format("instance socket {}: in use", path.string()));
}

std::filesystem::path instance_socket_path(std::string_view identifier) {
  return std::filesystem::path(g_get_user_runtime_dir()) / fmt::format("{}.sock", identifier);
}

}  // namespace app_lib
