#pragma once
// Polling from a plain test thread, for conditions that a server or child process makes true.

#include <chrono>
#include <thread>

namespace corvane::testing {

// True once `condition` holds; false if it still fails after `limit`.
template <class Condition>
bool wait_until(Condition condition, std::chrono::nanoseconds limit = std::chrono::seconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvane::testing
