/*
 * Splits the descriptor limit into a reserve and a budget that add up to it, and counts the
 * budget's slots in one atomic. A slot won by try_take() has to come back through exactly one
 * give_back().
 */
#include "http/connection_budget.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace corvane::http {

std::size_t descriptor_reserve(std::size_t descriptor_limit) noexcept {
  // A limit of 1,024 gives max(256, 512) = 512; 65,536 gives max(16,384, 512) = 16,384.
  return std::max(descriptor_limit / 4, std::min<std::size_t>(512, descriptor_limit / 2));
}

std::size_t connection_budget_for(std::size_t descriptor_limit) noexcept {
  return descriptor_limit - descriptor_reserve(descriptor_limit);
}

std::size_t api_connection_limit(std::size_t descriptor_limit) noexcept {
  return std::min<std::size_t>(1024, descriptor_reserve(descriptor_limit) / 2);
}

std::size_t current_descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool ConnectionBudget::try_take() noexcept {
  std::size_t used = in_use_.load(std::memory_order_relaxed);
  // A failed exchange reloads `used`, so the capacity is checked again before each attempt.
  do {
    if (used >= capacity_) return false;
  } while (!in_use_.compare_exchange_weak(used, used + 1, std::memory_order_relaxed));
  return true;
}

void ConnectionBudget::give_back() noexcept { in_use_.fetch_sub(1, std::memory_order_relaxed); }

ConnectionBudget& ConnectionBudget::process() {
  static ConnectionBudget budget(connection_budget_for(current_descriptor_limit()));
  return budget;
}

}  // namespace corvane::http
