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
#include "network/network_changes.hpp"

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

// The route table and interface list are asked for every few seconds; each answer is kept until
// the kernel reports a change to what it is made from. A read that failed is not kept.
class SystemNetwork final : public NetworkSource {
 public:
  std::optional<std::string> route_table() const override {
    std::lock_guard lock(mutex_);
    forget_if_changed();
    if (!route_table_) route_table_ = read_route_table();
    return route_table_;
  }

  std::vector<InterfaceAddress> interface_addresses() const override {
    std::lock_guard lock(mutex_);
    forget_if_changed();
    if (!interface_addresses_) interface_addresses_ = read_interface_addresses();
    return interface_addresses_.value_or(std::vector<InterfaceAddress>{});
  }

  std::optional<std::string> outbound_ipv4() const override {
    std::lock_guard lock(mutex_);
    forget_if_changed();
    if (!outbound_ipv4_) outbound_ipv4_ = find_outbound_ipv4();
    return outbound_ipv4_.value_or(std::nullopt);
  }

 private:
  void forget_if_changed() const {
    if (!changes_.changed()) return;
    route_table_.reset();
    interface_addresses_.reset();
    outbound_ipv4_.reset();
  }

  std::optional<std::string> read_route_table() const {
    // Kept open: each open walks /proc/net to this process's network namespace. A read from the
    // start regenerates the table.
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

  static std::optional<std::vector<InterfaceAddress>> read_interface_addresses() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return std::nullopt;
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

  // None when the socket could not be made (not kept); a held none when no route leads there.
  static std::optional<std::optional<std::string>> find_outbound_ipv4() {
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
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
      if (errno == ENETUNREACH || errno == EHOSTUNREACH) return std::optional<std::string>{};
      return std::nullopt;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    if (local.sin_family != AF_INET) return std::optional<std::string>{};
    return ipv4_text(local.sin_addr);
  }

  mutable std::mutex mutex_;
  mutable NetworkChanges changes_;
  mutable UniqueFd route_file_;
  mutable std::optional<std::string> route_table_;
  mutable std::optional<std::vector<InterfaceAddress>> interface_addresses_;
  mutable std::optional<std::optional<std::string>> outbound_ipv4_;
};

}  // namespace

const NetworkSource& system_network() {
  static const SystemNetwork network;
  return network;
}

}  // namespace corvane::network
