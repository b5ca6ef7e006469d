/*
 * Counts the operations in progress and gives those on the same service a common slot. Claims own
 * the slots while the map holds weak pointers, so a service is busy exactly as long as its pointer
 * has not expired. Each claim and release also stamps the service with the next event number,
 * which mark and quiet_since use to tell whether anything happened since a given moment. The count
 * of active claims drives the event behind wait_idle.
 */
#include "reconciler/controller/operation_slots.hpp"

namespace corvane::reconciler::controller {

OperationSlots::OperationSlots(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {
  // Nothing is claimed yet, so wait_idle must return at once.
  idle_.set();
}

std::shared_ptr<OperationSlots::Slot> OperationSlots::claim(const std::string& service_name) {
  std::lock_guard lock(mutex_);
  // The step from 0 to 1 replaces the set event with a fresh one; further claims leave it alone,
  // and the release that returns the count to 0 sets it.
  if (active_++ == 0) idle_ = runtime::AsyncEvent();
  last_event_.insert_or_assign(service_name, ++events_);
  std::weak_ptr<Slot>& entry = slots_[service_name];
  std::shared_ptr<Slot> slot = entry.lock();
  if (!slot) {
    slot = std::make_shared<Slot>();
    entry = slot;
  }
  return slot;
}

std::vector<OperationSlots::HeldSlot> OperationSlots::claim_idle(const std::vector<std::string>& names) {
  std::vector<HeldSlot> held;
  std::lock_guard lock(mutex_);
  for (const std::string& name : names) {
    // Names in use are skipped, not waited for, so the result may be shorter than the list.
    if (auto found = slots_.find(name); found != slots_.end() && !found->second.expired()) continue;
    // A slot made here under the lock: nobody else can hold or wait for it yet, so it locks at once.
    auto slot = std::make_shared<Slot>();
    std::optional<runtime::AsyncMutex::Guard> turn = slot->mutex.try_lock();
    slots_.insert_or_assign(name, slot);
    if (active_++ == 0) idle_ = runtime::AsyncEvent();
    last_event_.insert_or_assign(name, ++events_);
    held.push_back(HeldSlot{Claim(*this, std::move(slot), name), std::move(*turn), name});
  }
  return held;
}

void OperationSlots::release(std::shared_ptr<Slot> slot, const std::string& service_name) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // Dropped before the sweep: while this reference lives the weak pointer cannot expire, and the
    // service would still look busy.
    slot.reset();
    last_event_.insert_or_assign(service_name, ++events_);
    // Names come and go with the manifest; forget those no operation uses any more.
    std::erase_if(slots_, [](const auto& entry) { return entry.second.expired(); });
    // The hook is due just when the last claim on the service is gone and busy_noting_free had
    // noted it; erasing the note makes it fire once per note.
    if (!slots_.contains(service_name) && noted_.erase(service_name) > 0) hook = free_hook_;
    if (--active_ == 0) idle_.set();
  }
  if (hook) hook();
}

boost::asio::awaitable<void> OperationSlots::wait_idle() {
  runtime::AsyncEvent idle;
  {
    std::lock_guard lock(mutex_);
    idle = idle_;
  }
  // Waits on a copy without the mutex, which release needs in order to set the event.
  co_await idle.wait();
}

std::size_t OperationSlots::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

}  // namespace corvane::reconciler::controller

namespace corvane::reconciler::controller {

bool OperationSlots::busy(const std::string& service_name) const {
  std::lock_guard lock(mutex_);
  auto found = slots_.find(service_name);
  return found != slots_.end() && !found->second.expired();
}

bool OperationSlots::busy_noting_free(const std::string& service_name) {
  std::lock_guard lock(mutex_);
  auto found = slots_.find(service_name);
  if (found == slots_.end() || found->second.expired()) return false;
  // Noted under the same lock as the check, so the last release cannot slip in between and leave
  // the note unanswered.
  noted_.insert(service_name);
  return true;
}

void OperationSlots::set_free_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  free_hook_ = std::move(hook);
}

std::uint64_t OperationSlots::mark() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool OperationSlots::quiet_since(const std::string& service_name, std::uint64_t mark) const {
  std::lock_guard lock(mutex_);
  if (auto found = slots_.find(service_name); found != slots_.end() && !found->second.expired()) return false;
  auto last = last_event_.find(service_name);
  // With a mark of 7, a claim made afterwards is stamped 8 and the answer is false; a last stamp
  // of 7 or less, or none, counts as quiet.
  return last == last_event_.end() || last->second <= mark;
}

}  // namespace corvane::reconciler::controller
