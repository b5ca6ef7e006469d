// A restart is one operation of its service: the stop, then a start only when the stop worked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconciler/controller/stop_fixture.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::reconciler::controller {
namespace {

using corvane::testing::bind_loopback;
using log::Level;
using testing::StopFixture;
using testing::utc_now;
using testing::wait_until;
using runtime::testing::run_with_deadline;
using namespace std::chrono_literals;

// Adds two helpers to the stop fixture: one runs a restart to its end, the other reads back what
// the store then holds, so a test can compare the returned instance with the stored record.
class Restart : public StopFixture {
 protected:
  Result<ServiceInstance> restart(const manifest::Service& service, std::optional<RestartInfo> record = std::nullopt) {
    // Stays a failure unless the coroutine reaches its assignment, so a missed deadline cannot
    // pass for a restart.
    Result<ServiceInstance> result = fail(CorvaneError::state("not run"));
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      result = co_await controller_->restart(service, 1s, record);
    }()));
    return result;
  }

  // Empty both when the load fails and when there is no record, so a caller checks the result
  // before relying on it.
  std::optional<InstanceMarker> record_of(const std::string& name) {
    std::optional<InstanceMarker> found;
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      auto loaded = co_await store_->load(name);
      if (loaded) found = *loaded;
    }()));
    return found;
  }
};

TEST_F(Restart, ReplacesTheInstanceAndRecordsTheGivenBookkeeping) {
  const manifest::Service service = binary_service("api", {"ignore-term", "forever"});
  unpack(service);
  const auto first = start(service);
  ASSERT_TRUE(first) << first.error();
  // Kept from the first instance, because the second start replaces the record that held it.
  const pid_t old_pid = static_cast<pid_t>(*first->status.pid);

  // Values that differ from a default RestartInfo, so finding them again proves they were passed
  // through and not made anew.
  RestartInfo bookkeeping;
  bookkeeping.count = 2;
  bookkeeping.last_restart = utc_now();
  bookkeeping.next_eligible = utc_now().plus(1min);
  const auto second = restart(service, bookkeeping);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(static_cast<pid_t>(*second->status.pid), old_pid);
  // Polled, since the old process may take a moment to disappear after the restart has returned.
  EXPECT_TRUE(wait_until([&] { return !testing::is_alive(old_pid); }));
  EXPECT_EQ(second->status.restart, bookkeeping);
  const auto record = record_of("api");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->process->pid, *second->status.pid);
  EXPECT_EQ(record->restart, bookkeeping);
  EXPECT_TRUE(capture_.contains(Level::Info, "Restarting service: api"));

  // A restart for a changed configuration starts afresh.
  const auto third = restart(service);
  ASSERT_TRUE(third) << third.error();
  // The call gave no bookkeeping, so the count of 2 stored by the restart before must be back at
  // its default.
  EXPECT_EQ(record_of("api")->restart, RestartInfo{});
}

TEST_F(Restart, AFailedStopStartsNothing) {
  // The port's holder is the test itself: never this service's own process.
  auto held = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(held.fd);
  manifest::Service service = binary_service("api", {"forever"});
  // The service claims the port the test is listening on, so the stop finds a holder it may not
  // end and fails.
  service.config.as_binary()->port = held.port;
  unpack(service);

  const auto result = restart(service);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            fmt::format("Service 'api' error: Port {} is held by PID {}, which is not this service's process", held.port,
                        ::getpid()));
  // Neither the log line nor a record may exist: the failure came from the stop, and the start was
  // not even tried.
  EXPECT_FALSE(capture_.contains(Level::Info, "Starting service: api"));
  EXPECT_FALSE(has_record("api"));
}

// A caller that stops waiting halfway leaves a started instance with its record, never a stopped
// service whose start was dropped.
TEST_F(Restart, RunsToItsEndWhenTheCallerGivesUp) {
  const manifest::Service service = binary_service("api", {"ignore-term", "forever"});
  unpack(service);
  const auto first = start(service);
  ASSERT_TRUE(first) << first.error();
  const std::uint32_t old_pid = *first->status.pid;

  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
    // The caller gives up after 10 ms, far less than the 1 s handed to the restart, while the old
    // child runs with ignore-term. The timeout must end the waiting and not the operation.
    auto given_up = co_await runtime::with_timeout(controller_->restart(service, 1s), 10ms, "restart");
    EXPECT_FALSE(given_up);
    // Waits until the restart has left its slot. Reading the record earlier could catch the moment
    // between the stop and the new start, when there is no new process to find.
    co_await controller_->operation_slots().wait_idle();
  }()));
  const auto record = record_of("api");
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->process);
  // A new pid shows that the stop and the start both happened; the old one would mean the restart
  // was dropped with its caller.
  EXPECT_NE(record->process->pid, old_pid);
  EXPECT_TRUE(testing::is_alive(static_cast<pid_t>(record->process->pid)));
}

// A restart for a changed configuration that, once its turn comes, finds the instance running
// the definition it was asked with is dropped; one for another definition, or one requested, runs.
TEST_F(Restart, AConfigurationRestartOfAnInstanceAlreadyRunningTheDefinitionIsDropped) {
  const manifest::Service service = binary_service("api", {"forever"});
  unpack(service);
  const auto first = start(service);
  ASSERT_TRUE(first) << first.error();
  const std::uint32_t pid = *first->status.pid;

  // Like restart() of the fixture, but with the reason given, since the reason decides whether an
  // unneeded restart may be dropped.
  auto restart_for = [&](const manifest::Service& definition, RestartReason reason) {
    Result<ServiceInstance> result = fail(CorvaneError::state("not run"));
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      result = co_await controller_->restart(definition, 1s, std::nullopt, reason);
    }()));
    return result;
  };
  // The same definition the instance was started with. Dropping is a success and returns the
  // running instance, so the caller sees the unchanged pid.
  const auto dropped = restart_for(service, RestartReason::ConfigurationChange);
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(dropped->status.pid, pid);
  EXPECT_EQ(record_of("api")->process->pid, pid);
  EXPECT_TRUE(testing::is_alive(static_cast<pid_t>(pid)));
  EXPECT_TRUE(capture_.contains(Level::Info, "Service 'api' already runs its new configuration; dropping the queued restart"));
  // Has to be checked here: the two restarts below are meant to run, and the capture keeps their
  // messages too.
  EXPECT_FALSE(capture_.contains(Level::Info, "Restarting service: api"));

  // Other arguments make another definition, so the same reason now leads to a real restart.
  const manifest::Service changed = binary_service("api", {"arg", "2", "forever"});
  const auto replaced = restart_for(changed, RestartReason::ConfigurationChange);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_NE(replaced->status.pid, pid);
  // The instance already runs this definition, yet a requested restart is carried out all the same
  // and yields another pid.
  const auto requested = restart_for(changed, RestartReason::Requested);
  ASSERT_TRUE(requested) << requested.error();
  EXPECT_NE(requested->status.pid, replaced->status.pid);
}

}  // namespace
}  // namespace corvane::reconciler::controller
