#pragma once
// Running the engine's lifecycle operations from a test thread, and the log lines of the engine's
// own modules in the order they came.

#include <string>
#include <vector>

#include "log/capture_sink.hpp"
#include "orchestrator/orchestrator_fixture.hpp"

namespace corvane::orchestrator::testing {

class LifecycleFixture : public OrchestratorFixture {
 protected:
  using Operation = boost::asio::awaitable<Result<void>> (core::Orchestrator::*)() const;

  Result<void> call(const core::Orchestrator& engine, Operation operation) {
    Result<void> result = fail(CorvaneError::state("not run"));
    auto body = [&]() -> boost::asio::awaitable<void> { result = co_await (engine.*operation)(); };
    EXPECT_TRUE(run(body()));
    return result;
  }
  bool running(const core::Orchestrator& engine) {
    bool answer = false;
    auto body = [&]() -> boost::asio::awaitable<void> { answer = co_await engine.is_running(); };
    EXPECT_TRUE(run(body()));
    return answer;
  }
  static bool slot_filled(core::LoopSlot& slot) {
    // Only read while no start or stop runs.
    return slot.value.has_value();
  }

  // The messages of the engine facade's own records, in order.
  std::vector<std::string> engine_messages() const {
    std::vector<std::string> messages;
    for (const log::Event& event : logs_.events()) {
      if (event.target.starts_with("corvane::orchestrator::lifecycle") ||
          event.target.starts_with("corvane::orchestrator::manifest")) {
        messages.push_back(event.message);
      }
    }
    return messages;
  }

  log::CaptureSink logs_;
};

}  // namespace corvane::orchestrator::testing
