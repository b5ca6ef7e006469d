/*
 * Tries the default route's interface first and falls back to the outbound address when the table,
 * the route or an IPv4 address on it is missing.
 */
#include "network/lan_ip.hpp"

#include "network/route_table.hpp"

namespace corvane::network {

std::optional<std::string> get_lan_ip(const NetworkSource& network) {
  if (auto table = network.route_table()) {
    if (auto interface = default_route_interface(*table)) {
      for (const InterfaceAddress& address : network.interface_addresses()) {
        if (address.interface == *interface && address.ipv4) return address.ipv4;
      }
    }
  }
  return network.outbound_ipv4();
}

}  // namespace corvane::network
