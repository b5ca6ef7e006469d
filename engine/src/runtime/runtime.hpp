#pragma once
// The engine's asynchronous runtime: a multi-threaded io_context for tasks plus a pool for blocking
// calls. Destroying it stops both and joins every thread; work still pending is dropped.

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/blocking_pool.hpp"

namespace corvane::runtime {

struct RuntimeOptions {
  // Fewer than two is raised to two: a task must never wait for a thread that is busy running it.
  // Two by default: the io threads only resume coroutines between timers, sockets and the blocking
  // pool (HTTP connections have threads of their own), and every further idle thread is one more
  // to wake, which at rest costs more than it ever saves under load.
  std::size_t io_threads = 2;
  std::size_t blocking_threads = BlockingPool::default_threads;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() noexcept { return io_context_.get_executor(); }
  BlockingPool& blocking_pool() noexcept { return blocking_pool_; }

  std::size_t io_threads() const noexcept { return threads_.size(); }
  bool running_in_io_thread() const noexcept;

  // Asks the io threads to return as soon as they can; callable from any thread, also an io thread.
  void stop() noexcept;

 private:
  void run_io_thread() noexcept;
  void join_io_threads() noexcept;

  boost::asio::io_context io_context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_guard_;
  BlockingPool blocking_pool_;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::runtime
