#pragma once
// Bounds how many tasks do something at once (parallel downloads, services at work): acquire() waits
// for one of a fixed number of permits; the returned Permit gives it back when destroyed.

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace corvane::runtime {

class AsyncSemaphore {
  struct State;

 public:
  class Permit {
   public:
    Permit() noexcept = default;
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();

    explicit operator bool() const noexcept { return state_ != nullptr; }
    // Gives the permit back now instead of at destruction.
    void release() noexcept;

   private:
    friend struct AsyncSemaphore::State;
    explicit Permit(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit AsyncSemaphore(std::size_t permits);

  // Waiters are served in arrival order. A cancelled acquire leaves the queue without taking a
  // permit and throws boost::system::system_error(operation_aborted).
  boost::asio::awaitable<Permit> acquire();
  // A permit at once, or none when all are taken or others wait for one.
  std::optional<Permit> try_acquire();

  std::size_t available() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
