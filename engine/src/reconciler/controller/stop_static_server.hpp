#pragma once
// The static half of a service stop: takes the service's server out of the map, signals it and
// gives its connections `drain` (the service's shutdown_timeout) to finish what they are sending;
// then the task is cancelled, which closes the rest at once, and is awaited for at most `wait`
// more. The port is then free. Nothing of it fails the stop; every mishap is a WARN.

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace corvane::reconciler::controller {

struct StaticServers;

boost::asio::awaitable<void> stop_static_server(StaticServers& servers, std::string service_name, std::uint16_t port,
                                                std::chrono::nanoseconds drain, std::chrono::nanoseconds wait);

}  // namespace corvane::reconciler::controller
