#include "network/network_source.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "base/unique_fd.hpp"

namespace corvane::network {

using base::UniqueFd;

namespace {

// A public DNS resolver: routed through the default route like any public address.
constexpr const char* kPublicAddress = "8.8.8.8";
constexpr std::uint16_t kPublicPort = 80;

std::optional<std::string> ipv4_text(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

struct FreeInterfaceList {
  void operator()(ifaddrs* list) const noexcept { ::freeifaddrs(list); }
};

class SystemNetwork final : public NetworkSource {
 public:
  std::optional<std::string> route_table() const override {
    // Kept open: the table is read every few seconds, and each open walks /proc/net to this
    // process's network namespace. A read from the start regenerates the table.
    std::lock_guard lock(route_mutex_);
    if (!route_file_) route_file_.reset(::open("/proc/net/route", O_RDONLY | O_CLOEXEC));
    if (!route_file_) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::pread(route_file_.get(), buffer, sizeof buffer, static_cast<off_t>(content.size()));
      if (got == 0) return content;
      if (got > 0) {
        content.append(buffer, static_cast<std::size_t>(got));
      } else if (errno != EINTR) {
        route_file_.reset();
        return std::nullopt;
      }
    }
  }

  std::vector<InterfaceAddress> interface_addresses() const override {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return {};
    const std::unique_ptr<ifaddrs, FreeInterfaceList> list(raw);
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr) continue;
      InterfaceAddress address{entry->ifa_name, std::nullopt};
      if (entry->ifa_addr->sa_family == AF_INET) {
        address.ipv4 = ipv4_text(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
      }
      addresses.push_back(std::move(address));
    }
    return addresses;
  }

  std::optional<std::string> outbound_ipv4() const override {
    const UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(kPublicPort);
    if (::inet_pton(AF_INET, kPublicAddress, &remote.sin_addr) != 1) return std::nullopt;
    // Connecting a UDP socket only picks the route and the local address; nothing is sent.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    if (local.sin_family != AF_INET) return std::nullopt;
    return ipv4_text(local.sin_addr);
  }

 private:
  mutable std::mutex route_mutex_;
  mutable UniqueFd route_file_;
};

}  // namespace

const NetworkSource& system_network() {
  static const SystemNetwork network;
  return network;
}

}  // namespace corvane::network
