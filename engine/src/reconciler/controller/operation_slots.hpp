#pragma once
// Serialises the starts, stops and restarts of one service name. An operation, once begun, runs to
// its end in a task of its own: a cancelled or timed-out caller gives up only its wait.
//
// The operation may outlive its caller, so it must own what it uses: capture by value, never a
// reference to the caller's locals. The owner of the slots must outlive every operation run through
// them (wait_idle() tells when none is left).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "runtime/async_event.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/spawn.hpp"

namespace corvane::reconciler::controller {

class OperationSlots {
 public:
  explicit OperationSlots(boost::asio::any_io_executor executor);

  template <typename T>
  boost::asio::awaitable<Result<T>> run(std::string service_name,
                                        std::function<boost::asio::awaitable<Result<T>>()> operation) {
    // Moved in: the slot is free the moment its last operation ends, not once its caller resumes.
    std::shared_ptr<Slot> slot = claim(service_name);
    auto task = runtime::spawn(executor_, run_in_slot<T>(std::move(slot), service_name, std::move(operation)),
                                      "operation " + service_name);
    co_return co_await task.wait();
  }

  // Runs `operation` in a task of its own, as run() does, holding the slots of those of `names` on
  // which no operation runs or waits now; it is handed their names, in the order given. One pass
  // can so serve many services without waiting for any; the names it did not get are the caller's
  // to serve one by one. Without any such name the operation still runs, with none.
  template <typename T>
  boost::asio::awaitable<Result<T>> run_on_idle(
      std::vector<std::string> names,
      std::function<boost::asio::awaitable<Result<T>>(std::vector<std::string>)> operation) {
    std::vector<HeldSlot> held = claim_idle(names);
    auto task =
        runtime::spawn(executor_, run_holding<T>(std::move(held), std::move(operation)), "operations on idle slots");
    co_return co_await task.wait();
  }

  // Completes once no operation is running or waiting for its slot (at once when none is).
  boost::asio::awaitable<void> wait_idle();

  // Operations begun and not yet ended, waiting ones included.
  std::size_t active() const;

  // Whether an operation on the name runs or waits for its turn.
  bool busy(const std::string& service_name) const;
  // As busy(); when busy, the free hook is called once the name's last operation has ended, so that
  // what was passed over for it is looked at again without waiting for anything else.
  bool busy_noting_free(const std::string& service_name);
  // Called, outside any lock, when a slot asked about by busy_noting_free() frees.
  void set_free_hook(std::function<void()> hook);
  // A point in the slots' history: every operation begun or ended moves it on.
  std::uint64_t mark() const;
  // Whether no operation on the name ran, waited, began or ended at any moment since `mark`.
  bool quiet_since(const std::string& service_name, std::uint64_t mark) const;

 private:
  struct Slot {
    runtime::AsyncMutex mutex;
  };

  // Ends an operation's claim on its slot however its task ends, also when its frame is destroyed
  // unstarted because the runtime stopped.
  class Claim {
   public:
    Claim(OperationSlots& owner, std::shared_ptr<Slot> slot, std::string name)
        : owner_(&owner), slot_(std::move(slot)), name_(std::move(name)) {}
    Claim(Claim&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), slot_(std::move(other.slot_)), name_(std::move(other.name_)) {}
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (owner_) owner_->release(std::move(slot_), name_);
    }
    Slot& slot() const { return *slot_; }

   private:
    OperationSlots* owner_;
    std::shared_ptr<Slot> slot_;
    std::string name_;
  };

  // A slot claimed and locked at once, for an operation on many names.
  struct HeldSlot {
    Claim claim;
    // Released before the claim ends.
    runtime::AsyncMutex::Guard turn;
    std::string name;
  };

  template <typename T>
  static boost::asio::awaitable<Result<T>> run_holding(
      std::vector<HeldSlot> held, std::function<boost::asio::awaitable<Result<T>>(std::vector<std::string>)> operation) {
    std::vector<std::string> names;
    names.reserve(held.size());
    for (const HeldSlot& slot : held) names.push_back(slot.name);
    co_return co_await operation(std::move(names));
  }

  std::vector<HeldSlot> claim_idle(const std::vector<std::string>& names);

  template <typename T>
  boost::asio::awaitable<Result<T>> run_in_slot(std::shared_ptr<Slot> slot, std::string service_name,
                                                std::function<boost::asio::awaitable<Result<T>>()> operation) {
    return run_claimed<T>(Claim(*this, std::move(slot), std::move(service_name)), std::move(operation));
  }

  template <typename T>
  static boost::asio::awaitable<Result<T>> run_claimed(Claim claim,
                                                       std::function<boost::asio::awaitable<Result<T>>()> operation) {
    auto turn = co_await claim.slot().mutex.lock();
    co_return co_await operation();
  }

  std::shared_ptr<Slot> claim(const std::string& service_name);
  void release(std::shared_ptr<Slot> slot, const std::string& service_name);

  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  // Weak: a slot lives while an operation holds or waits for it.
  std::map<std::string, std::weak_ptr<Slot>> slots_;
  std::size_t active_ = 0;
  // Moves on at every claim and release; per name, its value at the name's latest one.
  std::uint64_t events_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> last_event_;
  // Names whose freeing calls free_hook_.
  std::set<std::string, std::less<>> noted_;
  std::function<void()> free_hook_;
  // Set when active_ drops to 0; replaced by a fresh one when it rises from 0.
  runtime::AsyncEvent idle_;
};

}  // namespace corvane::reconciler::controller
