#pragma once
// What the LAN-address lookup asks of the operating system, behind an interface so that tests can
// give a route table and interface list of their own.

#include <optional>
#include <string>
#include <vector>

namespace corvane::network {

struct InterfaceAddress {
  std::string interface;
  std::optional<std::string> ipv4;  // dotted decimal; none for an address of another family

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

class NetworkSource {
 public:
  virtual ~NetworkSource() = default;

  // The kernel's IPv4 route table in the text form of /proc/net/route; none when it cannot be read.
  virtual std::optional<std::string> route_table() const = 0;
  // Every address of every interface, in the order getifaddrs lists them.
  virtual std::vector<InterfaceAddress> interface_addresses() const = 0;
  // The local IPv4 address that a UDP socket connected towards a public address gets, without
  // sending anything; none when no route leads there.
  virtual std::optional<std::string> outbound_ipv4() const = 0;
};

// The running system's tables and sockets. Its answers are kept until the kernel reports a change
// to the links, addresses, routes or rules they come from.
const NetworkSource& system_network();

}  // namespace corvane::network
