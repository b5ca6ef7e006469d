#pragma once
// Bookkeeping shared by the asynchronous primitives: suspended waiters in arrival order, each woken
// exactly once, either by its primitive or by its own cancellation.
//
// A waiter's cancellation slot is only safe to use from its own strand, which is why tasks are
// started through spawn(): the emitter of a cancellation and the waiter's resumption then never
// run at the same time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>

namespace corvane::runtime {

using WaitId = std::uint64_t;

// One suspended coroutine: its completion handler and the executor it must be resumed on.
template <class Handler>
struct Waiter {
  boost::asio::any_io_executor executor;
  Handler handler;
};

// Not locked itself: the owning primitive's mutex guards it. Entries are only ever moved, never
// assigned (any_completion_handler's move assignment is broken in Boost 1.81).
template <class Entry>
class WaitQueue {
 public:
  WaitId next_id() noexcept { return next_id_++; }
  void push(WaitId id, Entry entry) { entries_.emplace(id, std::move(entry)); }

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  const Entry& front() const { return entries_.begin()->second; }

  Entry pop_front() {
    auto node = entries_.extract(entries_.begin());
    return std::move(node.mapped());
  }

  // The waiter with `id`, unless it was already woken.
  std::optional<Entry> take(WaitId id) {
    auto node = entries_.extract(id);
    if (node.empty()) return std::nullopt;
    return std::optional<Entry>(std::move(node.mapped()));
  }

 private:
  // Ids only grow, so the map's order is the order of arrival.
  std::map<WaitId, Entry> entries_;
  WaitId next_id_ = 0;
};

// Resumes a waiter on its own executor, never inline on the waker's stack. Call it with no lock
// held: if the executor is gone the handler, and any guard passed to it, is destroyed right here.
template <class Handler, class... Args>
void resume(const boost::asio::any_io_executor& executor, Handler handler, Args... args) {
  boost::asio::post(executor, [handler = std::move(handler), ... args = std::move(args)]() mutable {
    std::move(handler)(std::move(args)...);
  });
}

// Installed in a waiter's cancellation slot. It holds its owner weakly: the slot may outlive both.
template <class Owner>
class WaiterCancellation {
 public:
  WaiterCancellation(std::weak_ptr<Owner> owner, WaitId id) : owner_(std::move(owner)), id_(id) {}

  void operator()(boost::asio::cancellation_type_t) const {
    if (auto owner = owner_.lock()) owner->cancel_waiter(id_);
  }

 private:
  std::weak_ptr<Owner> owner_;
  WaitId id_;
};

// Call with the owner's mutex held and before the waiter is queued, so that a cancellation racing
// with the enqueue still finds it. `Owner::cancel_waiter(WaitId)` does the rest.
template <class Owner>
void connect_cancellation(boost::asio::cancellation_slot slot, std::weak_ptr<Owner> owner, WaitId id) {
  if (slot.is_connected()) slot.template emplace<WaiterCancellation<Owner>>(std::move(owner), id);
}

}  // namespace corvane::runtime
