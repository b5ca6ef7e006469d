// The stop of a service that has an instance record.

#include <signal.h>
#include <unistd.h>

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconciler/controller/stop_fixture.hpp"
#include "runtime/spawn.hpp"

namespace corvane::reconciler::controller {
namespace {

using corvane::testing::bind_loopback;
using corvane::testing::ChildGroup;
using corvane::testing::ProcFixture;
using log::Level;
using testing::StopFixture;
using testing::utc_now;
using runtime::testing::run_with_deadline;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class StopWithRecord : public StopFixture {};

// The child inherits the listener and ignores SIGTERM, so the stop has to go on to SIGKILL, and
// the port becomes free only through the child's death. The order of the log messages stands for
// the order of the steps. The record goes last, since it is what a repeated stop would need if an
// earlier step failed.
TEST_F(StopWithRecord, EndsTheGroupWaitsForThePortAndRemovesTheRecordLast) {
  auto listener = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(listener.fd);
  // Taken just before the child starts, so that the recorded start lies close to the real one. A
  // record whose start is far off is treated as that of another process, and its pid is not
  // signalled.
  const base::UtcTime started = utc_now();
  // An ignored signal stays ignored across exec, so the sleep ignores SIGTERM as well. "ready" is
  // written only after the trap is set, which keeps the stop from overtaking it.
  ChildGroup child("trap '' TERM; echo ready >&3; exec 3>&-; exec sleep 30", {.inherit = {listener.fd.get()}});
  child.wait_ready();
  // The child must be the only holder of the port. With this copy still open, the port would
  // outlive the child and the stop would fail while waiting for its release.
  listener.fd.reset();
  save(binary_record("api", child.pid(), listener.port, started));

  ASSERT_TRUE(stop(binary_definition("api", listener.port), 2s));
  EXPECT_TRUE(corvane::testing::ended(child.pid()));
  EXPECT_FALSE(has_record("api"));
  EXPECT_FALSE(controller_->process_table().stat(::getpid())->is_zombie());
  const auto messages = capture_.messages();
  // Gives the index of the first exact match, or messages.size() when the message was not logged.
  const auto at = [&](const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) - messages.begin();
  };
  const std::string port = std::to_string(listener.port);
  EXPECT_LT(at("Stopping service: api"), at("Stopping service 'api' with timeout: service=5s, forced=2s, effective=2s"));
  EXPECT_LT(at(fmt::format("Process group {} did not terminate gracefully, sending SIGKILL", child.pid())),
            at("Port " + port + " successfully released for service 'api'"));
  EXPECT_LT(at("Port " + port + " successfully released for service 'api'"), at("Deleted instance marker for service: api"));
  EXPECT_LT(at("Deleted instance marker for service: api"), at("Service 'api' stopped successfully"));
  // A message that was not logged has the index messages.size(), so this bound proves that the
  // last one is there. Through the chain of comparisons above, the SIGKILL, port and marker
  // messages must then be there too.
  EXPECT_LT(at("Service 'api' stopped successfully"), static_cast<std::ptrdiff_t>(messages.size()));
}

// The effective timeout is min(service, forced): 5s and 30s give 5s, 5s and 2s give 2s. "soon"
// cannot be parsed and counts as 5s, while 1500ms is kept and shown as 1.5s.
TEST_F(StopWithRecord, TheEffectiveTimeoutIsTheSmallerOneAndAnUnreadableOneIsFiveSeconds) {
  ProcFixture proc;  // no process 4321, no sockets
  // Processes and sockets are now read from the fixture's root, so whatever runs as pid 4321 on
  // the test machine plays no part.
  use_settings(proc.root());
  struct Case {
    const char* shutdown_timeout;
    std::chrono::nanoseconds forced;
    const char* shown;
  };
  for (const Case& c : {Case{"5s", 30s, "service=5s, forced=30s, effective=5s"},
                        Case{"5s", 2s, "service=5s, forced=2s, effective=2s"},
                        Case{"soon", 30s, "service=5s, forced=30s, effective=5s"},
                        Case{"1500ms", 30s, "service=1.5s, forced=30s, effective=1.5s"}}) {
    // Each round needs a new record, because the stop before it removed the last one.
    save(binary_record("api", 4321, std::nullopt, utc_now()));
    manifest::Service service = binary_definition("api", std::nullopt);
    service.shutdown_timeout = c.shutdown_timeout;
    ASSERT_TRUE(stop(service, c.forced));
    EXPECT_TRUE(capture_.contains(Level::Debug, std::string("Stopping service 'api' with timeout: ") + c.shown));
    EXPECT_FALSE(has_record("api"));
  }
  EXPECT_TRUE(signals_.sent().empty());
}

TEST_F(StopWithRecord, ARecordedPidThatIsNoLongerTheServiceIsNeverSignalled) {
  // This child does not ignore SIGTERM, so a signal sent to it by mistake would end it and show in
  // the check below.
  ChildGroup child("echo ready >&3; exec 3>&-; exec sleep 30");
  child.wait_ready();
  // Same pid, but the record says it started an hour earlier: the pid was handed on since.
  save(binary_record("api", child.pid(), std::nullopt, utc_now().minus(std::chrono::hours(1)).value()));
  ASSERT_TRUE(stop(binary_definition("api", std::nullopt)));
  EXPECT_TRUE(signals_.sent().empty());
  EXPECT_FALSE(corvane::testing::ended(child.pid()));
  // A stale record is no reason to fail: the service is taken as stopped and its record is cleared
  // away.
  EXPECT_FALSE(has_record("api"));
  EXPECT_TRUE(capture_.contains(Level::Info, "Service 'api' stopped successfully"));
}

// These ids would be dangerous as the target of kill(-pid). 0 stands for the caller's own group,
// and -1 for every process the caller may signal. The own pid or group would hit the test itself.
// 1 << 31 and the 32-bit maximum do not fit a positive pid_t; the maximum becomes -1, whose
// negation is pid 1. The stop still succeeds and removes the record.
TEST_F(StopWithRecord, PidsThatNameNoServiceGroupSignalNothing) {
  for (const std::uint32_t pid : {std::uint32_t{0}, std::uint32_t{1}, static_cast<std::uint32_t>(::getpid()),
                                  static_cast<std::uint32_t>(::getpgrp()), std::uint32_t{1} << 31,
                                  std::numeric_limits<std::uint32_t>::max()}) {
    SCOPED_TRACE(pid);
    save(binary_record("api", pid, std::nullopt, utc_now()));
    ASSERT_TRUE(stop(binary_definition("api", std::nullopt)));
    EXPECT_FALSE(has_record("api"));
  }
  EXPECT_TRUE(signals_.sent().empty());
}

TEST_F(StopWithRecord, APortStillHeldAfterTheWaitKeepsTheRecord) {
  // Set before use_settings(), so that the controller gets the short wait; the expected error text
  // shows it as "after 50ms".
  port_release_timeout_ = 50ms;
  use_settings();
  // The port stays with this process, not with the recorded child.
  auto listener = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(listener.fd);
  ChildGroup child("echo ready >&3; exec 3>&-; exec sleep 30");
  child.wait_ready();
  save(binary_record("api", child.pid(), listener.port, utc_now()));

  const auto stopped = stop(binary_definition("api", listener.port));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(),
            fmt::format("Service 'api' error: Port {0} not released after stop: Operation timed out: Port {0} not "
                        "released after 50ms (still owned by PID {1}). Marker preserved for retry.",
                        listener.port, ::getpid()));
  // The process is ended before the wait for the port begins, so the child is gone even though the
  // stop as a whole failed.
  EXPECT_TRUE(corvane::testing::ended(child.pid()));
  EXPECT_TRUE(has_record("api"));

  // Once the port is free, the repeated stop finishes the job.
  listener.fd.reset();
  // The recorded child is already dead, so this stop has no process left to end; it finds the port
  // free and removes the record.
  ASSERT_TRUE(stop(binary_definition("api", listener.port)));
  EXPECT_FALSE(has_record("api"));
}

TEST_F(StopWithRecord, AGroupThatOutlivesSigkillKeepsTheRecordAndTheErrorUnchanged) {
  ProcFixture proc;
  // Pid 4321 in uninterruptible sleep, with parent 1, leading its own group 4321 and started at
  // tick 1. Since its state is not 'Z', it cannot pass for a zombie that counts as dead.
  proc.process(4321, 'D', 1, 4321, 1);
  ControllerRuntime runtime{runtime_.executor(), runtime_.blocking_pool()};
  // Rounds of 1 ms let both the grace and the wait after SIGKILL run to their end in a moment.
  runtime.stop.termination.grace_iteration = 1ms;
  runtime.stop.termination.kill_iteration = 1ms;
  runtime.stop.termination.send_signal = [](pid_t, int) { return 0; };  // everything accepted, nothing dies
  runtime.stop.proc_root = proc.root();
  make_controller(std::move(runtime));
  // The record's start matches the fixture's process: boot time plus one tick.
  save(binary_record("api", 4321, 8080, base::UtcTime::from_unix_seconds(1735689600)));

  const auto stopped = stop(binary_definition("api", 8080));
  ASSERT_FALSE(stopped);
  // The kind is that of the termination step itself; the controller does not wrap it into a
  // service error as it does for a port that stays held.
  EXPECT_EQ(stopped.error().kind(), ErrorKind::ServiceControl);
  EXPECT_THAT(stopped.error().to_string(), HasSubstr("Process 4321 failed to die after SIGKILL"));
  EXPECT_TRUE(has_record("api"));
  EXPECT_FALSE(capture_.contains(Level::Debug, "Port 8080 successfully released"));
}

// How a stand-in for a static server task reacts to a stop.
enum class Obeys { Shutdown, OnlyCancel, Nothing };

// A stand-in for a static server task: ends when told to (its shutdown token, or the cancel of
// its task that closes its connections), or only when the test lets it.
boost::asio::awaitable<void> static_server(runtime::CancellationToken shutdown,
                                           runtime::CancellationToken released, Obeys obeys, bool fails) {
  if (obeys == Obeys::Shutdown) {
    co_await shutdown.cancelled();
  } else if (obeys == Obeys::OnlyCancel) {
    co_await released.cancelled();  // the task's cancel aborts this wait
  } else {
    // The cancel of the task makes this wait throw, and swallowing the exception is what makes the
    // server obey nothing. The second wait stands after the handler because C++ allows no co_await
    // inside one.
    try {
      co_await released.cancelled();
    } catch (...) {
    }
    // After a cancel the coroutine still counts as cancelled, and the next co_await would throw at
    // once. The reset lets it wait again until the test cancels `released`.
    co_await boost::asio::this_coro::reset_cancellation_state();
    co_await released.cancelled();
  }
  // The exception becomes the failure of the task, which the stop meets when it awaits the handle.
  if (fails) throw std::runtime_error("boom");
}

class StopStatic : public StopFixture {
 protected:
  StopStatic() {
    static_shutdown_timeout_ = 50ms;
    use_settings(proc_.root());  // no sockets: the port is free
  }
  // A server that obeys nothing would otherwise wait forever. The body of the destructor runs
  // before the members and the base are destroyed, so the token is cancelled while the runtime
  // still exists.
  ~StopStatic() override { released_.cancel(); }

  // An ASSERT in here leaves only this function, not the test that called it.
  void serve(Obeys obeys, bool fails = false) {
    runtime::CancellationToken shutdown;
    auto task = runtime::spawn(runtime_.executor(), static_server(shutdown, released_, obeys, fails), "static web");
    ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      auto guard = co_await controller_->static_servers()->lock.write();
      // The server and the map entry hold the same token, which is how a cancel through the entry
      // reaches the coroutine. The write lock is held until this coroutine ends.
      controller_->static_servers()->entries.insert_or_assign("web", StaticServerEntry{task, shutdown});
    }()));
  }

  ProcFixture proc_;
  runtime::CancellationToken released_;
};

// The service's shutdown_timeout bounds the drain.
manifest::Service quick(manifest::Service service) {
  // Together with the 50 ms of static_shutdown_timeout_ this makes up the 100 ms named in the
  // timeout warning.
  service.shutdown_timeout = "50ms";
  return service;
}

TEST_F(StopStatic, SignalsTheServerAndAwaitsItsTask) {
  serve(Obeys::Shutdown);
  save(static_record("web", 3000));
  ASSERT_TRUE(stop(static_definition("web", 3000)));
  EXPECT_TRUE(capture_.contains(Level::Info, "Shutting down static service 'web' on port 3000"));
  EXPECT_TRUE(capture_.contains(Level::Debug, "Static server 'web' shut down cleanly"));
  EXPECT_TRUE(capture_.contains(Level::Debug, "Port 3000 successfully released for service 'web'"));
  EXPECT_TRUE(controller_->static_servers()->entries.empty());
  EXPECT_FALSE(has_record("web"));
}

TEST_F(StopStatic, NeitherAHangingNorAFailedNorAMissingServerFailsTheStop) {
  struct Case {
    bool serve;
    Obeys obeys;
    bool fails;
    const char* warning;
  };
  // The first server ignores both its token (50 ms) and the cancel of its task (another 50 ms).
  // The second obeys the token but then throws. The third case starts no server and relies on the
  // earlier stops having taken "web" out of the map.
  for (const Case& c : {Case{true, Obeys::Nothing, false, "Static server 'web' shutdown timed out after 100ms"},
                        Case{true, Obeys::Shutdown, true, "Static server 'web' task panicked: Process error: task 'static web' failed: boom"},
                        Case{false, Obeys::Nothing, false, "No static server handle found for service 'web' (may have already been stopped)"}}) {
    SCOPED_TRACE(c.warning);
    if (c.serve) serve(c.obeys, c.fails);
    save(static_record("web", 3000));
    ASSERT_TRUE(stop(quick(static_definition("web", 3000))));
    EXPECT_TRUE(capture_.contains(Level::Warn, c.warning)) << ::testing::PrintToString(capture_.messages());
    EXPECT_FALSE(has_record("web"));
  }
}

TEST_F(StopStatic, ConnectionsStillOpenAfterTheShutdownTimeoutAreClosed) {
  // This server ignores its shutdown token, so the drain runs out; only the cancel that follows
  // ends it.
  serve(Obeys::OnlyCancel);
  save(static_record("web", 3000));
  ASSERT_TRUE(stop(quick(static_definition("web", 3000))));
  EXPECT_TRUE(capture_.contains(Level::Info, "Static server 'web' still had connections after 50ms; closing them"));
  EXPECT_TRUE(capture_.contains(Level::Debug, "Static server 'web' shut down after closing its connections"));
  EXPECT_FALSE(has_record("web"));
}

TEST_F(StopStatic, AServerThatAlreadyEndedIsWarnedAboutAndTheStopGoesOn) {
  serve(Obeys::Nothing);
  released_.cancel();
  ASSERT_TRUE(runtime::testing::run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
    // The cancel only asks the server to end. Without waiting for done(), the stop could still
    // meet a running task and the warning would not come.
    co_await runtime::testing::eventually([&] { return controller_->static_servers()->entries.at("web").task.done(); });
  }()));
  save(static_record("web", 3000));
  ASSERT_TRUE(stop(static_definition("web", 3000)));
  EXPECT_TRUE(capture_.contains(
      Level::Warn, "Failed to send shutdown signal to static server 'web' (server may have already exited)"));
  // The finished task is still awaited after the warning, and since it ended without an exception
  // it counts as a clean shutdown.
  EXPECT_TRUE(capture_.contains(Level::Debug, "Static server 'web' shut down cleanly"));
}

class ConcurrentStops : public StopFixture {};

// A coroutine of its own, not a capturing lambda: the task outlives the statement that starts it.
boost::asio::awaitable<void> stop_into(ServiceController& controller, manifest::Service service, Result<void>& out) {
  // `out` refers to the caller's result, which must live until this task has been awaited.
  out = co_await controller.stop(service, 30s);
}

TEST_F(ConcurrentStops, TwoStopsOfOneServiceBothSucceed) {
  auto listener = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(listener.fd);
  const base::UtcTime started = utc_now();
  ChildGroup child("trap '' TERM; echo ready >&3; exec 3>&-; exec sleep 30", {.inherit = {listener.fd.get()}});
  child.wait_ready();
  listener.fd.reset();
  save(binary_record("api", child.pid(), listener.port, started));
  const manifest::Service service = binary_definition("api", listener.port);

  // Both start as failures, so a stop that never ran cannot pass for a success. The vector must
  // not grow while the tasks hold references to its elements.
  std::vector<Result<void>> results(2, fail(CorvaneError::state("not run")));
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
    std::vector<runtime::TaskHandle<void>> stops;
    // Both stops are started before either is awaited, so they can overlap; the child that ignores
    // SIGTERM keeps the first one busy for a while.
    for (auto& result : results) {
      stops.push_back(runtime::spawn(runtime_.executor(), stop_into(*controller_, service, result)));
    }
    for (auto& running : stops) co_await running.wait();
  }()));
  for (const auto& result : results) EXPECT_TRUE(result) << result.error();
  EXPECT_TRUE(corvane::testing::ended(child.pid()));
  EXPECT_FALSE(has_record("api"));
}

}  // namespace
}  // namespace corvane::reconciler::controller
