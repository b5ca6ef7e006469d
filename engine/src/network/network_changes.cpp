#include "network/network_changes.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace corvane::network {

NetworkChanges::NetworkChanges()
    : socket_(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE)) {
  if (!socket_) return;
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_RULE;
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) socket_.reset();
}

bool NetworkChanges::changed() {
  if (!socket_) return true;
  bool reported = std::exchange(first_, false);
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      reported = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // ENOBUFS: reports were lost; anything else leaves the subscription in doubt too.
    return reported || got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

}  // namespace corvane::network
