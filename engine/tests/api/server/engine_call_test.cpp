/*
 * Runs engine changes through run_engine_call behind a real HTTP server, to show what becomes of a
 * change when its request times out and when it is awaited to the end. A test builds a Call,
 * passes it with an engine to the router, and serves that router behind the API layers. The
 * handler's change waits on the Call's event, so the test decides which comes first, the time-out
 * or the outcome.
 */
#include "api/handlers/engine_call.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/server/layered_server.hpp"
#include "http/raw_http_client.hpp"
#include "log/capture_sink.hpp"
#include "orchestrator/orchestrator_fixture.hpp"
#include "runtime/async_event.hpp"

namespace corvane::api::testing {
namespace {

using Engine = corvane::orchestrator::core::Orchestrator;

// A state change the test lets finish when it wants, through the time-out layer.
class ApiEngineCall : public orchestrator::testing::OrchestratorFixture {
 protected:
  // The route captures a copy of this, so the flag sits behind a shared_ptr for the test to see
  // what the change stores.
  struct Call {
    runtime::AsyncEvent may_finish;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    // Copied as a plain value, so it must be set before router() is called.
    std::optional<CorvaneError> failure;
  };

  http::Router router(std::shared_ptr<const Engine> engine, const Call& call) {
    http::Router router;
    router.route("/change", "POST", [engine, call](http::Request&) -> boost::asio::awaitable<http::Response> {
      auto change = [call](const Engine&) -> boost::asio::awaitable<Result<void>> {
        co_await call.may_finish.wait();
        // Stored before either return, so it also turns true in a round that fails.
        call.finished->store(true);
        if (call.failure) co_return fail(*call.failure);
        co_return Result<void>{};
      };
      Result<void> outcome = co_await handlers::run_engine_call<void>("Test change", engine, change);
      // Gives only 204 or 500, so a 408 can't be the handler's own answer.
      co_return http::Response::empty(outcome ? 204 : 500);
    });
    return router;
  }
};

TEST_F(ApiEngineCall, AGivenUpWaitLeavesTheCallRunningToItsEnd) {
  for (const bool fails : {false, true}) {
    log::CaptureSink capture;
    Call call;
    if (fails) call.failure = CorvaneError::state("Reconciler is already running");
    server::ApiServerLimits limits;
    // The event is set only after the answer has arrived, so the time-out comes first however slow
    // the machine is.
    limits.request_timeout = 50ms;
    // An engine of its own folder each round: the first one holds its data folder to the end.
    orchestrator::config::OrchestratorConfig config = default_config();
    config.data_dir = root() / (fails ? "failing" : "finishing");
    LayeredServer server(router(make_engine(std::move(config)), call), {}, limits);

    const auto answer = http::testing::fetch(server.port(), "POST", "/change");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 408u);
    EXPECT_FALSE(call.finished->load());

    call.may_finish.set();
    const std::string warning = fails ? "Test change failed after its request was given up: State error: Reconciler is "
                                        "already running"
                                      : "Test change finished after its request was given up";
    // The change ends on the server's side after the client has its answer, so the warning is
    // polled for. The flag was stored before the outcome existed and needs no wait of its own.
    EXPECT_TRUE(wait_until([&] { return capture.contains(log::Level::Warn, warning); })) << warning;
    EXPECT_TRUE(call.finished->load());
  }
}

TEST_F(ApiEngineCall, AnAwaitedCallGivesItsOutcomeAndLogsNothing) {
  log::CaptureSink capture;
  Call call;
  // Set before the request is sent, so the change has nothing to wait for and ends within the
  // default time limit.
  call.may_finish.set();
  LayeredServer server(router(make_engine(), call));
  const auto answer = http::testing::fetch(server.port(), "POST", "/change");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204u);
  EXPECT_TRUE(call.finished->load());
  // Only the handlers' own log target must stay silent; other parts may log while serving.
  for (const log::Event& event : capture.events()) EXPECT_NE(event.target, handlers::handlers_log_target);
}

}  // namespace
}  // namespace corvane::api::testing
