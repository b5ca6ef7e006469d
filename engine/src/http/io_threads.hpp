#pragma once
// Threads that each run an io_context of their own, for serving connections: a connection lives
// on one thread, so its work never contends with other threads for a shared handler queue, and
// connections are spread over the threads in turn.

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace corvane::http {

class IoThreads {
 public:
  explicit IoThreads(std::size_t threads);
  // Stops every io_context and joins the threads; connections still open are dropped.
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // The executor for the next connection.
  boost::asio::any_io_executor next() noexcept;
  std::size_t size() const noexcept { return contexts_.size(); }

  // One set for the whole process, as many threads as cores (at least two), made on first use.
  static std::shared_ptr<IoThreads> shared();

 private:
  struct Context {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  };

  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace corvane::http
