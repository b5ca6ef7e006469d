#pragma once
// Threads for calls that block (disk, libcurl, SQLite), so that the io threads never wait on them.

#include <cstddef>

#include <boost/asio/thread_pool.hpp>

namespace corvane::runtime {

class BlockingPool {
 public:
  using executor_type = boost::asio::thread_pool::executor_type;

  static constexpr std::size_t default_threads = 8;

  explicit BlockingPool(std::size_t threads = default_threads);
  // Stops and joins: calls already running finish, calls still queued are dropped.
  ~BlockingPool();

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  executor_type executor() noexcept { return pool_.get_executor(); }
  std::size_t threads() const noexcept { return threads_; }
  bool running_in_this_thread() const noexcept;

  // Drops queued calls and lets the threads end once their current call returns.
  void stop();
  void join();

 private:
  std::size_t threads_;
  boost::asio::thread_pool pool_;
};

}  // namespace corvane::runtime
