/*
 * Wraps an Asio thread pool that is stopped before it is joined.
 */
#include "runtime/blocking_pool.hpp"

#include <algorithm>

namespace corvane::runtime {

// Zero becomes one thread; threads_ must stay declared before pool_, which is sized from it.
BlockingPool::BlockingPool(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)), pool_(threads_) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
}

bool BlockingPool::running_in_this_thread() const noexcept {
  return const_cast<boost::asio::thread_pool&>(pool_).get_executor().running_in_this_thread();
}

void BlockingPool::stop() { pool_.stop(); }

void BlockingPool::join() { pool_.join(); }

}  // namespace corvane::runtime
