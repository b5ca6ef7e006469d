// A child this engine launched and has not reaped answers the identity check without /proc; every
// other recorded process (an adopted one, a reaped one, another launch's) is still looked up.

#include <signal.h>

#include <fmt/format.h>

#include "reconciler/controller/launched_child_exits.hpp"
#include "reconciler/discovery/discovery_fixture.hpp"
#include "process/spawn_process.hpp"

namespace corvane::reconciler::discovery::testing {
namespace {

using controller::ChildExits;
using corvane::testing::ProcFixture;

// Joins a discovery to a ChildExits through the unreaped_child callback, so a test can choose what
// the engine remembers of its launches apart from what the process table shows.
class DiscoveryOwnChildren : public DiscoveryTest {
 protected:
  // The process table may be the real /proc or a fabricated tree; the callback is the same kind in
  // both cases.
  std::unique_ptr<InstanceDiscovery> make_with(fs::path proc_root, UnreapedChild unreaped) {
    DiscoverySettings settings{root() / "cache", runtime.blocking_pool(), &clock, std::move(proc_root)};
    settings.unreaped_child = std::move(unreaped);
    return std::make_unique<InstanceDiscovery>(store, std::move(settings));
  }

  // The callback holds its own shared_ptr, so the ChildExits lives at least as long as the
  // discovery that asks it. Name, pid and start time are passed on together, since a pid alone
  // does not name a launch.
  static UnreapedChild of(const std::shared_ptr<ChildExits>& children) {
    return [children](const std::string& name, pid_t pid, base::UtcTime started_at) {
      return children->is_unreaped_launch(name, pid, started_at);
    };
  }
};

// A sleeping child spawned as the controller spawns them, with its pidfd.
process::SpawnedProcess spawn_sleeper() {
  process::SpawnRequest request;
  request.program = "/bin/sleep";
  request.arguments = {"sleep", "60"};
  request.environment = process::environment_with({});
  request.new_process_group = true;
  auto spawned = process::spawn_process(request);
  EXPECT_TRUE(spawned) << spawned.error();
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value, so
  // a failed spawn ends the program here before the empty result is read.
  if (!spawned) std::abort();
  return std::move(*spawned);
}

TEST_F(DiscoveryOwnChildren, ChildExitsKnowsOnlyTheLaunchItRecordedUntilTheChildIsReaped) {
  auto children = std::make_shared<ChildExits>();
  process::SpawnedProcess child = spawn_sleeper();
  const base::UtcTime started = base::UtcTime::from_unix_seconds(1735689600);
  // One nanosecond apart is enough to be another launch: start times are compared exactly, without
  // a tolerance.
  const base::UtcTime later = started.plus(std::chrono::nanoseconds(1)).value();
  EXPECT_FALSE(children->is_unreaped_launch("svc", child.pid, started));
  children->launched("svc", child.pid);
  // A launch that recorded no start time answers for no record.
  EXPECT_FALSE(children->is_unreaped_launch("svc", child.pid, started));
  // Recording the same name and pid again, now with a start time, is what makes the answers below
  // turn true.
  children->launched("svc", child.pid, started);
  EXPECT_TRUE(children->is_running_child(child.pid));
  EXPECT_TRUE(children->is_unreaped_launch("svc", child.pid, started));
  // From here each check changes one part of the key (name, start time, pid) and leaves the other
  // two right.
  EXPECT_FALSE(children->is_unreaped_launch("other", child.pid, started));
  EXPECT_FALSE(children->is_unreaped_launch("svc", child.pid, later));
  EXPECT_FALSE(children->is_unreaped_launch("svc", child.pid + 1, started));

  ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
  // Ended but not collected: a zombie still holds the pid.
  ASSERT_TRUE(wait_until([&] { return corvane::testing::ended(child.pid); }));
  // The pid cannot be given to another process before the child is collected, so the answer may
  // stay true after its death.
  EXPECT_TRUE(children->is_unreaped_launch("svc", child.pid, started));
  // Collecting reaps the child and frees its pid, so from then on both questions must be answered
  // with no.
  ASSERT_TRUE(wait_until([&] { return children->collect("svc", child.pid, child.pidfd.get()).has_value(); }));
  EXPECT_FALSE(children->is_running_child(child.pid));
  EXPECT_FALSE(children->is_unreaped_launch("svc", child.pid, started));
}

// The table shows the pid started an hour after the record says: only the engine's own unreaped
// child of that very launch is the recorded process then; an adopted one is a reused pid.
TEST_F(DiscoveryOwnChildren, AnAdoptedProcessWhosePidWasReusedIsStillRejected) {
  const auto live = sleeper();
  const pid_t pid = live->pid();
  const base::UtcTime started = base::UtcTime::from_unix_seconds(1735689600 + 5000);
  // The clock is two hours past the recorded start and the table's start one hour past it, so
  // neither time lies in the future.
  clock.set_utc(started.plus(2h).value());
  InstanceMarker marker = record_of("svc", pid);
  marker.process->started_at = started;
  ProcFixture proc;
  fake_process(proc, pid, started.plus(1h).value());

  struct Case {
    const char* name;
    std::function<void(ChildExits&)> launches;
    bool alive;
  };
  // Only the last case matches name, pid and recorded start while still unreaped. The case
  // launched an hour later agrees with the process table but not with the record, and is rejected
  // all the same.
  const Case cases[] = {
      {"adopted: no launch of this engine", [](ChildExits&) {}, false},
      {"launched for another service", [&](ChildExits& c) { c.launched("other", pid, started); }, false},
      {"launched at another time", [&](ChildExits& c) { c.launched("svc", pid, started.plus(1h).value()); }, false},
      {"launched without a start time", [&](ChildExits& c) { c.launched("svc", pid); }, false},
      {"launched and ended", [&](ChildExits& c) {
         // The launch matches the record exactly; ending it is what takes the answer away.
         c.launched("svc", pid, started);
         c.ended("svc", pid, 0);
       },
       false},
      {"this very launch, not reaped", [&](ChildExits& c) { c.launched("svc", pid, started); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    // Each case gets a new ChildExits, so no launch carries over from the one before.
    auto children = std::make_shared<ChildExits>();
    c.launches(*children);
    auto fabricated = make_with(proc.root(), of(children));
    const auto alive = verify(marker, fabricated.get());
    ASSERT_TRUE(alive) << alive.error();
    EXPECT_EQ(*alive, c.alive);
    // The accepted case skips this, as the line belongs to a failed identity check.
    if (!c.alive) {
      EXPECT_TRUE(logs.contains(
          log::Level::Debug, fmt::format("Process {} either no longer exists or identity doesn't match service 'svc'", pid)));
    }
  }
}

TEST_F(DiscoveryOwnChildren, AnOwnChildIsGoneOnceReaped) {
  auto children = std::make_shared<ChildExits>();
  process::SpawnedProcess child = spawn_sleeper();
  InstanceMarker marker = record_of("svc", child.pid);
  // The start time is taken from the record itself, because a value read separately could differ
  // by a fraction and would not match.
  children->launched("svc", child.pid, marker.process->started_at);
  // Discovery works from stored records, so the marker has to be in the store before discover_all
  // runs.
  put(marker);
  auto own = make_with("/proc", of(children));

  auto found = run(own->discover_all());
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->contains("svc"));

  ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
  // Waiting for collect and not just for death matters: an uncollected child would still be
  // answered as this engine's own.
  ASSERT_TRUE(wait_until([&] { return children->collect("svc", child.pid, child.pidfd.get()).has_value(); }));
  logs.clear();
  // The second run hands back the records of the instances it found dead, so a caller still learns
  // the pid of a service that is no longer in the map.
  std::vector<InstanceMarker> ended;
  found = run(own->discover_all({}, &ended));
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->contains("svc"));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Service 'svc' is no longer running"));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended.front().process->pid, static_cast<std::uint32_t>(child.pid));
}

}  // namespace
}  // namespace corvane::reconciler::discovery::testing
