/*
 * Tests the start, stop and restart routes: how the engine's error text is turned into a status
 * and a sentence, what success looks like, and that a restart runs on after its request is
 * dropped. The first test calls the function that builds the failure answer directly, the others
 * go through the routes with manifest, records and ports prepared beforehand. The status is chosen
 * by words found in the error text, so even a service's name can change it.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "api/handlers/service_control/failure_answers.hpp"
#include "api/handlers/service_control/service_control_fixture.hpp"
#include "log/capture_sink.hpp"
#include "reconciler/health/loopback_listener.hpp"

namespace corvane::api::testing {
namespace {

using corvane::reconciler::health::testing::closed_port;
using corvane::reconciler::health::testing::LoopbackListener;

// A child of the test that only waits; killed and reaped at the end.
class WaitingChild {
 public:
  // Fork returns 0 in the child, which must not go on into the test's code: it waits, and should a
  // signal wake it, _exit ends it without running the exit handlers it shares with the test.
  WaitingChild() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~WaitingChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// There are three outcomes. Words of conflict, as in "already running", "bad state" or "no
// transition", give 409 and "cannot be started"; words such as "not found" or "not configured"
// give the same sentence with 422; anything else gives 422 and "Failed to start".
TEST(ApiOperationFailureWords, TheFirstMatchingWordGroupDecidesAndCaseCounts) {
  struct Case {
    std::string error;
    unsigned status;
    std::string body;
  };
  // The last two rows show that case counts: "State error" is not taken for "state", nor "Not
  // Found" for "not found", so both end in the general sentence.
  const std::vector<Case> cases = {
      {"Service 'web' error: Service is already running", 409,
       R"({"error":"Service 'web' cannot be started: Service 'web' error: Service is already running"})"},
      {"Service 'web' error: bad state", 409,
       R"({"error":"Service 'web' cannot be started: Service 'web' error: bad state"})"},
      {"Service 'web' error: no transition", 409,
       R"({"error":"Service 'web' cannot be started: Service 'web' error: no transition"})"},
      // A conflict word wins over a word of the second group.
      {"Service 'web' error: already gone, not found", 409,
       R"({"error":"Service 'web' cannot be started: Service 'web' error: already gone, not found"})"},
      {"Manifest error: No manifest loaded", 422,
       R"({"error":"Service 'web' cannot be started: Manifest error: No manifest loaded"})"},
      {"Service 'web' not found", 422, R"({"error":"Service 'web' cannot be started: Service 'web' not found"})"},
      {"Configuration error: port not configured", 422,
       R"({"error":"Service 'web' cannot be started: Configuration error: port not configured"})"},
      {"State error: Reconciler busy", 422,
       R"({"error":"Failed to start service 'web': State error: Reconciler busy"})"},
      {"Service 'web' error: Not Found", 422,
       R"({"error":"Failed to start service 'web': Service 'web' error: Not Found"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Both forms of the verb are passed because the sentences differ: "cannot be started" takes
    // the first, "Failed to start" the second.
    const http::Response answer = handlers::service_control::operation_failure_answer("web", "started", "start", c.error);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(std::get<std::string>(answer.body), c.body);
  }
}

using ApiServiceOperations = ServiceControlFixture;

TEST_F(ApiServiceOperations, FailuresAnswerWithTheEngineTextUnderTheRoutesWords) {
  // Kept listening for the whole test, so the port is held by the test process itself, whose pid
  // the expected errors name.
  LoopbackListener holder;
  const std::string port = std::to_string(holder.port());
  const std::string holder_pid = std::to_string(::getpid());
  WaitingChild child;
  // "web" and "statefile" share the held port and fail to stop for the same reason. Only the
  // second name contains "state", so one answer is 422 and the other 409.
  set_desired({binary_service("web", holder.port()), binary_service("statefile", holder.port()),
               binary_service("live"), binary_service("fetching")});
  reconciler::InstanceMarker live = dead_binary_record("live", closed_port());
  // Points the record at a process that really runs, which is what makes a start of "live" answer
  // "already running".
  live.process->pid = static_cast<std::uint32_t>(child.pid());
  // Brought in line with the child forked just above, so that pid and start time describe the same
  // process.
  live.process->started_at = base::system_clock().now_utc();
  save_record(live);
  // All three have a record but no definition in the manifest. They pass the route's lookup and
  // fail only in the engine; the name "already" turns its 422 into a 409.
  for (const char* orphan : {"orphan", "already", "gone"}) save_record(dead_binary_record(orphan, closed_port()));
  set_downloading("fetching");

  // Gives the innermost part of the error, which is the same for a failed stop and for a restart
  // that fails in its stop.
  auto port_held = [&](const std::string& name) {
    return "Service '" + name + "' error: Port " + port + " is held by PID " + holder_pid +
           ", which is not this service's process";
  };
  struct Case {
    std::string route;
    unsigned status;
    std::string error;
  };
  // The rows run in order against one engine. The 404 of "ghost" comes from the lookup, so it
  // carries none of the words about starting or stopping.
  const std::vector<Case> cases = {
      {"ghost/start", 404, "Service 'ghost' not found"},
      {"ghost/stop", 404, "Service 'ghost' not found"},
      {"ghost/restart", 404, "Service 'ghost' not found"},
      {"live/start", 409,
       "Service 'live' cannot be started: Service 'live' error: Failed to start: Service 'live' error: Service is "
       "already running"},
      // The words are sought in the whole text, the service's name included.
      {"statefile/stop", 409,
       "Service 'statefile' cannot be stopped: Service 'statefile' error: Failed to stop: " + port_held("statefile")},
      {"already/start", 409,
       "Service 'already' cannot be started: Service 'already' error: Failed to start: Service 'already' not found"},
      {"orphan/start", 422,
       "Service 'orphan' cannot be started: Service 'orphan' error: Failed to start: Service 'orphan' not found"},
      // The stop removes the dead instance's record; the start then finds no definition.
      {"gone/restart", 422,
       "Service 'gone' cannot be restarted: Service 'gone' error: Failed to start: Service 'gone' not found"},
      {"web/stop", 422, "Failed to stop service 'web': Service 'web' error: Failed to stop: " + port_held("web")},
      {"web/restart", 422, "Failed to restart service 'web': Service 'web' error: Failed to stop: " + port_held("web")},
      {"fetching/start", 422,
       "Failed to start service 'fetching': Service 'fetching' error: Failed to start: Service 'fetching' error: "
       "Download in progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const Answer answer = call("POST", "/api/services/" + c.route);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers.get("Content-Type").value_or(""), "application/json");
    // The error is put between the quotes unescaped, so the table's texts must hold nothing that
    // JSON would escape.
    EXPECT_EQ(answer.body, R"({"error":")" + c.error + R"("})");
  }
  // A refused lookup runs no engine operation; a failed stop still keeps the service stopped.
  EXPECT_FALSE(stopped_by_user("ghost"));
  EXPECT_TRUE(stopped_by_user("web"));
  EXPECT_FALSE(load_record("gone"));
  // The refused start leaves the record of the running instance in place.
  EXPECT_TRUE(load_record("live"));
}

TEST_F(ApiServiceOperations, AStaticServiceStartsRestartsAndStopsWithEmpty204s) {
  // A port with no listener, so the start does not meet another process holding it.
  const manifest::Service site = static_service("site", closed_port());
  set_desired({site});
  // Put in place beforehand, so that the first start can answer 204 instead of setting off a
  // download.
  unpack(site);
  auto state_of = [&] { return parse(call("GET", "/api/services/site")).at("status").at("state"); };

  // The order matters: the restart finds a running instance, and the stop comes last because it
  // alone is expected to leave the service stopped.
  for (const std::string action : {"start", "restart", "stop"}) {
    SCOPED_TRACE(action);
    // A body is sent on purpose; the route takes none and must not stumble over it.
    const Answer answer = call("POST", "/api/services/site/" + action, "{\"ignored\": true}");
    EXPECT_EQ(answer.status, 204u);
    EXPECT_EQ(answer.body, "");
    EXPECT_FALSE(answer.headers.get("Content-Type"));
    EXPECT_EQ(state_of(), action == "stop" ? "Stopped" : "Running");
    // Only the stop marks the service as stopped by the user; a restart stops it too but must not
    // leave that mark.
    EXPECT_EQ(stopped_by_user("site"), action == "stop");
  }
  // A stop of a service with no instance succeeds and still keeps it stopped.
  set_desired({site, binary_service("idle")});
  EXPECT_EQ(call("POST", "/api/services/idle/stop").status, 204u);
  EXPECT_TRUE(stopped_by_user("idle"));
}

// A request given up (the server's time-out, a client gone) leaves no half-done restart behind.
TEST_F(ApiServiceOperations, ARestartWhoseRequestIsGivenUpRunsToItsEnd) {
  // In place before the restart because the test is steered by log lines: one tells when to drop
  // the request, another that the restart has finished.
  log::CaptureSink capture;
  const manifest::Service site = static_service("site", closed_port());
  set_desired({site});
  unpack(site);
  ASSERT_EQ(call("POST", "/api/services/site/start").status, 204u);

  // The request is dispatched by hand, since it has to be dropped halfway. The router works on the
  // same engine as call(), so the later GET sees the result.
  const http::Router router = routes::create_router(handlers::ApiState{engine()});
  http::Request request;
  request.method = "POST";
  http::set_target(request, "/api/services/site/restart");
  bool given_up = false;
  // Given up once the restart has begun its stop: the 100 ms pause before its start leaves even a
  // loaded machine time to drop the wait, and nothing is cancelled before the restart is under way.
  auto give_up_early = [&]() -> boost::asio::awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    // Returns as soon as the log shows the stop has begun, and by returning ends the wait for the
    // answer.
    auto restart_begun = [&]() -> boost::asio::awaitable<void> {
      boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
      while (!capture.contains(log::Level::Info, "Stopping service: site")) {
        // Waiting on a timer instead of looping hands the thread back, so a restart on the same
        // executor can move on between two looks.
        poll.expires_after(1ms);
        co_await poll.async_wait(boost::asio::use_awaitable);
      }
    };
    const http::Router::Selection selection = router.select(request.method, request.path);
    // The first side to finish wins and the other is cancelled. Index 0 would mean that the
    // restart answered before it could be dropped, index 1 that the log line came first and the
    // request was given up.
    const auto first = co_await (router.dispatch(selection, request) || restart_begun());
    given_up = first.index() == 1;
  };
  ASSERT_TRUE(run(give_up_early()));
  EXPECT_TRUE(given_up);

  // The restart goes on without anyone waiting for its answer, so its end is seen only in the log.
  // The state is read after that, as a look between stop and start could find the service stopped.
  EXPECT_TRUE(wait_until(
      [&] { return capture.contains(log::Level::Warn, "Service 'site' restart finished after its request was given up"); }));
  EXPECT_EQ(parse(call("GET", "/api/services/site")).at("status").at("state"), "Running");
  // The restart's own stop must not count as the user's, even when the request was dropped during
  // it.
  EXPECT_FALSE(stopped_by_user("site"));
}

}  // namespace
}  // namespace corvane::api::testing
