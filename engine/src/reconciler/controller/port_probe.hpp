#pragma once
// Whether a TCP port can be listened on right now, on every IPv4 interface.

#include <cstdint>

namespace corvane::reconciler::controller {

// Binds and listens on 0.0.0.0:port with address reuse, as every listener of the engine does, and
// closes the socket at once: closing connections (TIME_WAIT) do not count, a listener on any IPv4
// address does, a UDP socket does not. Any failure (also a refused privileged port) counts as held.
bool port_is_free(std::uint16_t port);

}  // namespace corvane::reconciler::controller
