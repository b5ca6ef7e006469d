#pragma once
// The engine gives memory back once a burst of work is over: freed heap memory, and the pages of
// its executable and libraries that it no longer touches. The resident size is read every
// `interval` (a cheap read); only when it has grown by `margin_bytes` is anything done.

#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "runtime/cancellation_token.hpp"
#include "runtime/runtime.hpp"

namespace corvane::cli {

struct MemoryReleaseSettings {
  std::chrono::nanoseconds interval = std::chrono::seconds(10);
  std::size_t margin_bytes = 1024 * 1024;
};

// Until `stop` is cancelled.
boost::asio::awaitable<void> release_memory_after_bursts(runtime::Runtime& runtime, MemoryReleaseSettings settings,
                                                         runtime::CancellationToken stop);

}  // namespace corvane::cli
