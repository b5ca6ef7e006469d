#include "cli/memory_release.hpp"

#include <malloc.h>

#include <fmt/format.h>

#include "log/log.hpp"
#include "proc/file_pages.hpp"
#include "proc/resident_growth.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/sleep_for.hpp"

namespace corvane::cli {

namespace {

constexpr std::string_view kTarget = "corvane::cli";

}  // namespace

boost::asio::awaitable<void> release_memory_after_bursts(runtime::Runtime& runtime, MemoryReleaseSettings settings,
                                                         runtime::CancellationToken stop) {
  proc::ResidentGrowth growth(settings.margin_bytes);
  while (co_await runtime::sleep_for(settings.interval, stop)) {
    const auto resident = proc::own_resident_bytes();
    if (!resident || !growth.release_due(*resident)) continue;
    // Reading the page table and trimming the heap take a few milliseconds: off the io threads.
    auto release = [] {
      ::malloc_trim(0);
      return proc::drop_unmodified_file_pages();
    };
    const std::size_t dropped = co_await runtime::run_blocking(runtime.blocking_pool(), std::move(release));
    log::debug(kTarget, fmt::format("Released memory: {} KiB of file pages, resident was {} KiB", dropped / 1024,
                                    *resident / 1024));
  }
}

}  // namespace corvane::cli
