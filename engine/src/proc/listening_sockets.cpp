/*
 * Lists listening TCP sockets by sending one netlink dump request per address family over a single
 * socket. For each family, ask sends the request and collect then reads the answers up to the end
 * of that dump, appending to a vector both families share. The sequence number ties the two
 * together: collect skips messages that carry another one. A failure in either step discards the
 * entries gathered so far, while a kernel that lacks IPv6 is passed over.
 */
#include "proc/listening_sockets.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "base/unique_fd.hpp"

namespace corvane::proc {

namespace {

using Failure = tl::unexpected<std::string>;

// Takes a positive errno, so callers negate the status a netlink message carries: -EACCES must
// arrive here as EACCES.
Failure failure(std::string_view step, int error) {
  return Failure(fmt::format("sock_diag {}: {}", step, std::strerror(error)));
}

// The kernel fills a dump message of at most 32 KiB whatever the reader offers; a buffer that size
// never sees a message cut short.
constexpr std::size_t receive_size = 32 * 1024;

tl::expected<void, std::string> ask(int fd, std::uint8_t family, std::uint32_t sequence) {
  // The body must follow the header directly, as both go out as one message. The empty initialiser
  // zeroes what is not set below, so no port narrows the dump.
  struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.sdiag_family = family;
  request.body.sdiag_protocol = IPPROTO_TCP;
  // The filter is a bit mask with one bit per TCP state, so the state's number becomes the shift.
  request.body.idiag_states = 1U << tcp_listen;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t sent =
        ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent == static_cast<ssize_t>(sizeof request)) return {};
    if (sent < 0 && errno == EINTR) continue;
    // A short send sets no errno, so EIO stands in for it.
    return failure("send", sent < 0 ? errno : EIO);
  }
}

// Reads the answers to the dump of `sequence` until its end. False for a family the kernel does
// not know.
tl::expected<bool, std::string> collect(int fd, std::uint8_t family, std::uint32_t sequence,
                                        std::vector<SocketEntry>& entries) {
  // The messages are read in place through nlmsghdr pointers, which a plain char array would not
  // be aligned for.
  alignas(nlmsghdr) std::array<char, receive_size> buffer;
  const AddressFamily listed = family == AF_INET ? AddressFamily::V4 : AddressFamily::V6;
  for (;;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure("receive", errno);
    }
    if (got == 0) return failure("receive", EPIPE);
    // NLMSG_NEXT subtracts the padded message length, which can take this below zero after the
    // last message, so it must be signed.
    int remaining = static_cast<int>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
      if (message->nlmsg_seq != sequence) continue;
      if (message->nlmsg_type == NLMSG_DONE) {
        // A dump that failed midway says so in its last message.
        if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) {
          int status = 0;
          std::memcpy(&status, NLMSG_DATA(message), sizeof status);
          if (status < 0) return failure("dump", -status);
        }
        return true;
      }
      if (message->nlmsg_type == NLMSG_ERROR) {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return failure("answer", EBADMSG);
        nlmsgerr error{};
        std::memcpy(&error, NLMSG_DATA(message), sizeof error);
        // Error code zero is an acknowledgement, not a failure, so the dump goes on.
        if (error.error == 0) continue;
        // Only IPv6 may be absent; the same codes for IPv4 are reported as a failed dump.
        if (family == AF_INET6 && (error.error == -EAFNOSUPPORT || error.error == -ENOENT)) return false;
        return failure("dump", -error.error);
      }
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      // Copied out before use; the port is in network byte order, so the bytes 0x1F 0x90 become
      // 8080.
      inet_diag_msg socket{};
      std::memcpy(&socket, NLMSG_DATA(message), sizeof socket);
      entries.push_back(
          SocketEntry{SocketProtocol::Tcp, listed, ntohs(socket.id.idiag_sport), socket.idiag_state, socket.idiag_inode});
    }
  }
}

}  // namespace

tl::expected<std::vector<SocketEntry>, std::string> read_listening_tcp_sockets() {
  base::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return failure("socket", errno);
  std::vector<SocketEntry> entries;
  std::uint32_t sequence = 0;
  for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
    if (auto asked = ask(fd.get(), family, ++sequence); !asked) return tl::unexpected(std::move(asked.error()));
    // Only an error stops the loop: a false result counts as success and leaves the IPv4 entries
    // as they are.
    if (auto got = collect(fd.get(), family, sequence, entries); !got) return tl::unexpected(std::move(got.error()));
  }
  return entries;
}

}  // namespace corvane::proc
