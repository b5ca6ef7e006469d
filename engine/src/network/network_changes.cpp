/*
 * Listens on a non-blocking netlink socket and reduces whatever arrived between two questions to a
 * single yes or no.
 */
#include "network/network_changes.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <utility>

#include "base/posix_io.hpp"

namespace corvane::network {

NetworkChanges::NetworkChanges()
    : socket_(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE)) {
  if (!socket_) return;
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_RULE;
  // Dropping the unbound socket makes changed() answer true every time, instead of staying silent
  // about changes it cannot hear.
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) socket_.reset();
}

bool NetworkChanges::changed() {
  if (!socket_) return true;
  // A read failing with ENOBUFS says reports were lost: a change too.
  const bool reported = base::discard_pending(socket_.get());
  // The exchange stands first so that first_ is cleared even when something was reported; swapped,
  // short-circuiting would leave it set for a later call.
  return std::exchange(first_, false) || reported;
}

}  // namespace corvane::network
