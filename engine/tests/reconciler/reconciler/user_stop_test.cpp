// A start or restart the loop decided yields to a user's stop that reached the service's slot before
// the operation's turn came, or during its stop: the service the user stopped stays stopped.

#include <signal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "reconciler/reconciler/loop_fixture.hpp"
#include "runtime/spawn.hpp"

namespace corvane::reconciler::reconciler {
namespace {

using controller::testing::is_alive;
using controller::testing::wait_until;
using log::Level;
using testing::LoopFixture;
using namespace std::chrono_literals;

// Keeps every thread of a blocking pool busy until released (at the latest when it goes), so
// that work queued on it meanwhile waits.
class PoolHold {
 public:
  explicit PoolHold(runtime::BlockingPool& pool) : gate_(release_.get_future().share()) {
    for (std::size_t i = 0; i < pool.threads(); ++i) {
      boost::asio::post(pool.executor(), [gate = gate_, held = held_] {
        ++*held;
        gate.wait();
      });
    }
  }
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;
  ~PoolHold() { release(); }

  std::size_t held() const { return held_->load(); }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> gate_;
  std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
  bool released_ = false;
};

class UserStop : public LoopFixture {
 protected:
  // A child that ignores SIGTERM, so that a stop holds the slot until the test kills it.
  manifest::Service stubborn() { return child_service("svc", {"ignore-term", "text", "ignoring\n", "forever"}); }
  // Its definition with other arguments: a configuration change, the same unpacked content.
  static manifest::Service changed(manifest::Service service) {
    service.config.as_binary()->args.insert(service.config.as_binary()->args.begin(), {"arg", "2"});
    return service;
  }
  // Started, and ignoring SIGTERM: a SIGTERM before that would end it at once.
  ServiceInstance started(const manifest::Service& service) {
    ServiceInstance instance = start(service);
    EXPECT_TRUE(wait_until([&] {
      std::ifstream out(service_dir(service.name) / "stdout.log");
      return std::string(std::istreambuf_iterator<char>(out), {}) == "ignoring\n";
    }));
    return instance;
  }
  bool sigterm_sent(pid_t group) const {
    for (const auto& sent : signals_.sent()) {
      if (sent.target == -group && sent.signal == SIGTERM) return true;
    }
    return false;
  }
};

// The cycle decides the configuration restart, and before its restart reaches the slot the user's
// stop holds it: when the restart's turn comes, the service is the user's to keep stopped.
TEST_F(UserStop, AConfigurationRestartQueuedBehindTheUsersStopIsDropped) {
  use({});
  const manifest::Service running = stubborn();
  const ServiceInstance instance = started(running);
  const pid_t pid = static_cast<pid_t>(*instance.status.pid);
  // A reconciler that has not cached the record reads it from disk, on the blocking pool, which
  // the test holds: so the decision waits there, already past its look at the slot.
  use({});
  const manifest::Service desired = changed(running);
  const manifest::Manifest manifest = manifest_of({desired});
  set_manifest(manifest);

  PoolHold pool(runtime_.blocking_pool());
  ASSERT_TRUE(wait_until([&] { return pool.held() == runtime_.blocking_pool().threads(); }));
  auto reconciled = runtime::spawn(runtime_.executor(),
                                          reconciler().reconcile_service("svc", desired, instance, manifest));
  ASSERT_TRUE(wait_until([&] { return logged(Level::Debug, "Reconciling service: svc"); }));
  // The user's stop, as Reconciler::stop_service makes it: the name first, then the stop.
  mark_stopped_by_user("svc");
  auto stopping = runtime::spawn(runtime_.executor(), state().controller->stop(running, 30s));
  ASSERT_TRUE(wait_until([&] { return logged(Level::Info, "Stopping service: svc"); }));
  // The decision has not reached the slot yet.
  ASSERT_EQ(state().controller->operation_slots().active(), 1u);
  pool.release();

  // The restart waits behind the stop, which waits for the child to give in.
  ASSERT_TRUE(wait_until([&] { return sigterm_sent(pid) && state().controller->operation_slots().active() == 2; }));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const auto stopped = block_on(stopping.wait());
  EXPECT_TRUE(stopped) << stopped.error();
  const auto result = block_on(reconciled.wait());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ReconcileResult{"svc", ReconcileAction::restart(), true, std::nullopt}));
  EXPECT_TRUE(logged(Level::Info, "Service 'svc' was stopped by the user; dropping the queued restart"));
  EXPECT_FALSE(logged(Level::Info, "Restarting service: svc"));
  EXPECT_FALSE(load("svc").has_value());
  EXPECT_EQ(count(Level::Info, "Starting service: svc"), 1u);
}

// The user stops the service while the cycle's restart waits for the old instance to end: the
// restart's stop is what the user asked for, its start is dropped.
TEST_F(UserStop, AUsersStopDuringARestartsStopDropsTheRestartsStart) {
  use({});
  const manifest::Service running = stubborn();
  const ServiceInstance instance = started(running);
  const pid_t pid = static_cast<pid_t>(*instance.status.pid);
  const manifest::Service desired = changed(running);
  const manifest::Manifest manifest = manifest_of({desired});
  set_manifest(manifest);

  auto reconciled = runtime::spawn(runtime_.executor(),
                                          reconciler().reconcile_service("svc", desired, instance, manifest));
  ASSERT_TRUE(wait_until([&] { return sigterm_sent(pid); }));
  auto stopping = runtime::spawn(runtime_.executor(), reconciler().stop_service("svc"));
  ASSERT_TRUE(wait_until([&] { return state().controller->operation_slots().active() == 2; }));
  ASSERT_TRUE(stopped_by_user("svc"));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);

  const auto result = block_on(reconciled.wait());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ReconcileResult{"svc", ReconcileAction::restart(), true, std::nullopt}));
  const auto stopped = block_on(stopping.wait());
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(logged(Level::Info, "Service 'svc' was stopped by the user; dropping the queued start"));
  EXPECT_FALSE(load("svc").has_value());
  EXPECT_EQ(count(Level::Info, "Starting service: svc"), 1u);
  EXPECT_FALSE(is_alive(pid));
}

}  // namespace
}  // namespace corvane::reconciler::reconciler
