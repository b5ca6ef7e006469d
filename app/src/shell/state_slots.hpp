#pragma once
// The three slots where the shell's tasks meet: the embedded engine, the API server's shutdown
// signal and the decided mode. Copies share one slot; each is locked only to store, copy or take
// its value, never across a wait.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "orchestrator/core/orchestrator.hpp"
#include "service_mode/service_mode.hpp"
#include "runtime/async_event.hpp"

namespace app_lib {

template <class T>
class Slot {
 public:
  explicit Slot(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}

  void store(T value) const {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
  }
  T copy() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // Leaves the slot at T{}: whoever takes a value is the only one to act on it.
  T take() const {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->value, T{});
  }

 private:
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
  };
  std::shared_ptr<State> state_;
};

using EngineSlot = Slot<std::shared_ptr<const corvane::orchestrator::core::Orchestrator>>;
// Setting the event tells the API server to shut down.
using ApiShutdownSlot = Slot<std::optional<corvane::runtime::AsyncEvent>>;
using ModeSlot = Slot<service_mode::ServiceMode>;

struct StateSlots {
  EngineSlot engine;
  ApiShutdownSlot api_shutdown;
  ModeSlot mode{service_mode::ServiceMode::Embedded};
};

}  // namespace app_lib
