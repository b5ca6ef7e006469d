#pragma once
// Reaps one child through its pidfd: waits on the runtime until the descriptor turns readable (the
// child has ended), then collects it, so it never lingers as a zombie. Never kills anything.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/unique_fd.hpp"

namespace corvane::process {

using base::UniqueFd;

// The child's wait status (as waitpid gives it), or nothing when the wait failed.
boost::asio::awaitable<std::optional<int>> reap(UniqueFd pidfd);

}  // namespace corvane::process
