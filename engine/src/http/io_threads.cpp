/*
 * Runs one io_context per thread and hands out their executors in rotation. The contexts are all
 * built before the first thread starts, and each sits behind a unique_ptr, so the pointer a thread
 * holds stays valid.
 */
#include "http/io_threads.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

namespace corvane::http {

IoThreads::IoThreads(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < threads; ++i) contexts_.push_back(std::make_unique<Context>());
  for (auto& context : contexts_) {
    threads_.emplace_back([io = &context->io] {
      // A handler that throws is a bug, but it must not end the thread that serves other connections.
      for (;;) {
        try {
          // The work guard keeps run() from returning while idle, so it returns only after stop().
          // After an exception it can be called again without a restart.
          io->run();
          return;
        } catch (const std::exception& error) {
          std::fprintf(stderr, "corvane: a connection handler threw and was dropped: %s\n", error.what());
        } catch (...) {
          std::fprintf(stderr, "corvane: a connection handler threw and was dropped\n");
        }
      }
    });
  }
}

IoThreads::~IoThreads() {
  // Every context is stopped before the first join, so the threads wind down together.
  for (auto& context : contexts_) context->io.stop();
  for (std::thread& thread : threads_) thread.join();
}

boost::asio::any_io_executor IoThreads::next() noexcept {
  // With 3 threads the indexes go 0, 1, 2, 0. Relaxed order is enough because the counter guards
  // no other data.
  const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  return contexts_[index]->io.get_executor();
}

std::shared_ptr<IoThreads> IoThreads::shared() {
  static std::once_flag made;
  static std::shared_ptr<IoThreads> threads;
  std::call_once(made, [] {
    // hardware_concurrency() may report 0 when unknown; the minimum covers that too.
    threads = std::make_shared<IoThreads>(std::max(2u, std::thread::hardware_concurrency()));
  });
  return threads;
}

}  // namespace corvane::http
