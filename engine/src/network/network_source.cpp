#include "network/network_source.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <sstream>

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
    std::ifstream in("/proc/net/route");
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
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
};

}  // namespace

const NetworkSource& system_network() {
  static const SystemNetwork network;
  return network;
}

}  // namespace corvane::network
