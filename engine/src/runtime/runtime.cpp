#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

namespace corvane::runtime {

namespace {

std::size_t io_thread_count(std::size_t requested) { return std::max<std::size_t>(requested, 2); }

// A hint of one keeps what an io thread posts (a resumption, a spawn, a strand's next handler) in
// that thread's own queue instead of waking another io thread for each: at rest such hand-offs
// cost more than the work they carry. The scheduler still locks, so every io thread stays safe to
// run it, and a completion from another thread (the blocking pool's) still wakes a free one.
constexpr int io_concurrency_hint = 1;

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : io_context_(io_concurrency_hint),
      work_guard_(io_context_.get_executor()),
      blocking_pool_(options.blocking_threads) {
  const std::size_t count = io_thread_count(options.io_threads);
  threads_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run_io_thread(); });
  } catch (...) {
    join_io_threads();
    throw;
  }
}

Runtime::~Runtime() {
  join_io_threads();
  // The pool goes after the io threads: a blocking call that finishes now only queues its completion.
  blocking_pool_.stop();
  blocking_pool_.join();
}

bool Runtime::running_in_io_thread() const noexcept {
  return const_cast<boost::asio::io_context&>(io_context_).get_executor().running_in_this_thread();
}

void Runtime::stop() noexcept {
  io_context_.stop();
}

void Runtime::join_io_threads() noexcept {
  stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void Runtime::run_io_thread() noexcept {
  // A handler that throws is a bug somewhere, but it must not take the whole engine down with it.
  for (;;) {
    try {
      io_context_.run();
      return;
    } catch (const std::exception& error) {
      fmt::print(stderr, "corvane: an io handler threw and was dropped: {}\n", error.what());
    } catch (...) {
      fmt::print(stderr, "corvane: an io handler threw a non-standard exception and was dropped\n");
    }
  }
}

}  // namespace corvane::runtime
