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

// Collects the child if it has ended, without waiting: none while it runs; else its wait status,
// or an empty inner value when the wait failed.
std::optional<std::optional<int>> try_collect(int pidfd);

}  // namespace corvane::process
