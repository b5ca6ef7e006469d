#pragma once
// The machine's LAN IPv4 address, as the templates and the engine's status show it.

#include <optional>
#include <string>

#include "network/network_source.hpp"

namespace corvane::network {

// The first IPv4 address of the default route's interface; else the local address of the route
// towards a public address; else none. Never fails, keeps no state, logs nothing.
std::optional<std::string> get_lan_ip(const NetworkSource& network = system_network());

}  // namespace corvane::network
