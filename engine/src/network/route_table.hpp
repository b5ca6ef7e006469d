#pragma once
// Reading the kernel's IPv4 route table (/proc/net/route).

#include <optional>
#include <string>
#include <string_view>

namespace corvane::network {

// The interface of the usable default route (destination and mask 0.0.0.0, route up) with the
// lowest metric, the first of those in the table on a tie. Columns are found by the header's
// names; a row that does not parse is passed over, and a table without the needed columns has no
// default route.
std::optional<std::string> default_route_interface(std::string_view table);

}  // namespace corvane::network
