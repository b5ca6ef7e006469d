#pragma once
// Plain sockets on 127.0.0.1 for the TCP check tests: a listener on a port the system picks, one
// whose accept queue is full (so that a further connect neither succeeds nor fails), and a port
// with nothing listening.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"

namespace corvane::reconciler::health::testing {

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = loopback(0);
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket_.get(), backlog), 0);
    socklen_t length = sizeof address;
    ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }

  std::uint16_t port() const { return port_; }
  int fd() const { return socket_.get(); }

  // Connects clients that are never accepted until one stays pending: from then on the accept
  // queue is full and the kernel drops further connection requests.
  void fill_accept_queue() {
    for (int attempt = 0; attempt < 64; ++attempt) {
      base::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_in address = loopback(port_);
      if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        clients_.push_back(std::move(client));
        continue;
      }
      ASSERT_EQ(errno, EINPROGRESS);
      pollfd wait{client.get(), POLLOUT, 0};
      const int ready = ::poll(&wait, 1, 300);
      clients_.push_back(std::move(client));
      if (ready == 0) return;
    }
    FAIL() << "the accept queue never filled up";
  }

 private:
  base::UniqueFd socket_;
  std::uint16_t port_ = 0;
  std::vector<base::UniqueFd> clients_;
};

// A port that was just free: bound and released again, so nothing listens on it.
inline std::uint16_t closed_port() {
  LoopbackListener listener;
  return listener.port();
}

}  // namespace corvane::reconciler::health::testing
