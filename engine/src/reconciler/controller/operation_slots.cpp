#include "reconciler/controller/operation_slots.hpp"

namespace corvane::reconciler::controller {

OperationSlots::OperationSlots(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {
  idle_.set();
}

std::shared_ptr<OperationSlots::Slot> OperationSlots::claim(const std::string& service_name) {
  std::lock_guard lock(mutex_);
  if (active_++ == 0) idle_ = utils::runtime::AsyncEvent();
  std::weak_ptr<Slot>& entry = slots_[service_name];
  std::shared_ptr<Slot> slot = entry.lock();
  if (!slot) {
    slot = std::make_shared<Slot>();
    entry = slot;
  }
  return slot;
}

void OperationSlots::release(std::shared_ptr<Slot> slot) {
  std::lock_guard lock(mutex_);
  slot.reset();
  // Names come and go with the manifest; forget those no operation uses any more.
  std::erase_if(slots_, [](const auto& entry) { return entry.second.expired(); });
  if (--active_ == 0) idle_.set();
}

boost::asio::awaitable<void> OperationSlots::wait_idle() {
  utils::runtime::AsyncEvent idle;
  {
    std::lock_guard lock(mutex_);
    idle = idle_;
  }
  co_await idle.wait();
}

std::size_t OperationSlots::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

}  // namespace corvane::reconciler::controller
