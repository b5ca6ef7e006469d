#pragma once
// The process's budget of client connections. Every accepted connection holds a descriptor;
// a listener open to the network could otherwise take them all, and the engine's own files (its
// records, logs and store) and its API would fail with EMFILE. So the listeners that count against
// the budget may hold at most the descriptor limit less a reserve, and stop accepting when it is
// spent; the reserve is the engine's. The API's own listener is bounded by its connection limit,
// which is taken from the reserve (api_connection_limit).
//
// Why a budget, not a spare descriptor closed on EMFILE: the spare frees one descriptor for one
// accept, after something has already failed, and whatever else opens a file at that moment (a
// record save, a log rotation, the store) still fails; the budget keeps the engine's part free
// before anything runs short.

#include <atomic>
#include <cstddef>

namespace corvane::http {

// The engine's part of a descriptor limit: a quarter of it, and at least half of it up to 512.
std::size_t descriptor_reserve(std::size_t descriptor_limit) noexcept;
// How many connections the listeners that count against the budget may hold together.
std::size_t connection_budget_for(std::size_t descriptor_limit) noexcept;
// The API listener's connection limit: 1,024, or less when the reserve is small (half of it).
std::size_t api_connection_limit(std::size_t descriptor_limit) noexcept;
// The soft RLIMIT_NOFILE of the process now.
std::size_t current_descriptor_limit() noexcept;

class ConnectionBudget {
 public:
  explicit ConnectionBudget(std::size_t capacity) noexcept : capacity_(capacity) {}
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  bool try_take() noexcept;
  void give_back() noexcept;
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t in_use() const noexcept { return in_use_.load(std::memory_order_relaxed); }

  // The process's budget, sized from the descriptor limit when first used: the engine raises the
  // limit at start (runtime/descriptor_limit.hpp) before any server runs.
  static ConnectionBudget& process();

 private:
  const std::size_t capacity_;
  std::atomic<std::size_t> in_use_{0};
};

}  // namespace corvane::http
