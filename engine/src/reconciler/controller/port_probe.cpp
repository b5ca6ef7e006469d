/*
 * Finds out whether a TCP port can be listened on by doing so with a throwaway socket, which
 * UniqueFd closes on each return path.
 */
#include "reconciler/controller/port_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/unique_fd.hpp"

namespace corvane::reconciler::controller {

bool port_is_free(std::uint16_t port) {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  const int reuse = 1;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  // With address reuse Linux lets two sockets bind one port while neither listens, so bind() alone
  // proves nothing.
  return ::listen(socket.get(), 1024) == 0;
}

}  // namespace corvane::reconciler::controller
