/*
 * Checks what a discovery pass does with the records it lists: which instances it adopts, which it
 * gives up and cleans, and what it logs at which level. Tests put records that name a sleeping
 * child or a pid no process has, run `pass`, and compare the returned map, the record files and
 * the log. Where ports matter, a fabricated /proc and the manual clock let the test set process
 * age and socket ownership. A discovery object remembers things from one pass to the next, so
 * tests of a later pass must run it on the same object.
 */
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "reconciler/discovery/discovery_fixture.hpp"

namespace corvane::reconciler::discovery::testing {
namespace {

using corvane::testing::ProcFixture;
using corvane::testing::tcp4_line;
using log::Level;
using corvane::reconciler::testing::os_error;

using DiscoveryPass = DiscoveryTest;

TEST_F(DiscoveryPass, NoRecordsFindsNothing) {
  const auto found = pass();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
  // The fixture clears the log at the end of its constructor, so the first message is the pass's
  // own and not one from the setup.
  EXPECT_EQ(logs.messages().front(), "Starting instance discovery...");
  EXPECT_TRUE(logs.contains(Level::Info, "Found 0 instance markers to verify"));
  EXPECT_TRUE(logs.contains(Level::Info, "Instance discovery complete. Found 0 running instances"));
}

TEST_F(DiscoveryPass, DeadRecordsAreCleanedUpAfterEveryVisitInTheOrderVisited) {
  const auto live = sleeper();
  // The live record stands between two dead ones on purpose: if the pass cleaned up while
  // visiting, "a" would be gone before "b" was adopted.
  put(dead_record("a"));
  put(record_of("b", live->pid()));
  put(dead_record("c"));

  const auto found = pass();
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->begin()->first, "b");
  EXPECT_EQ(found->at("b").status.pid, static_cast<std::uint32_t>(live->pid()));
  EXPECT_FALSE(fs::exists(record_path("a")));
  EXPECT_TRUE(fs::exists(record_path("b")));
  EXPECT_FALSE(fs::exists(record_path("c")));

  EXPECT_TRUE(logs.contains(Level::Info, "Found 3 instance markers to verify"));
  EXPECT_TRUE(logs.contains(Level::Warn, "Service 'a' is no longer running"));
  EXPECT_TRUE(logs.contains(Level::Info, "Service 'b' is still running, adopting process"));
  EXPECT_TRUE(logs.contains(Level::Info, fmt::format("Successfully adopted service 'b' (PID: Some({}), Port: None)", live->pid())));
  const auto adopted_b = position("Successfully adopted service: b");
  const auto c_visited = position("Service 'c' is no longer running");
  const auto a_cleaned = position("Cleaning up dead instance marker for service: a");
  const auto c_cleaned = position("Cleaning up dead instance marker for service: c");
  // `position` gives -1 for a missing message. With this index known to be real, the chain of
  // greater-than checks below also proves that both cleanup lines and the closing line were
  // logged.
  ASSERT_GE(adopted_b, 0);
  EXPECT_GT(a_cleaned, adopted_b);
  EXPECT_GT(a_cleaned, c_visited);
  EXPECT_GT(c_cleaned, a_cleaned);
  EXPECT_TRUE(logs.contains(Level::Info, "Cleaned up dead instance marker for service: c"));
  EXPECT_GT(position("Instance discovery complete. Found 1 running instances"), c_cleaned);
}

// Every cycle runs a pass: an instance the previous pass adopted as well is told at DEBUG, and only
// one new to the pass (here a record that names another process) at INFO.
TEST_F(DiscoveryPass, AnInstanceAdoptedAgainIsToldAtDebugAndAReplacedOneAtInfo) {
  const auto first = sleeper();
  const auto second = sleeper();
  const auto replacement = sleeper();
  put(record_of("a", first->pid()));
  put(record_of("b", second->pid()));
  // The five lines logged for one adopted instance; they share one level, so they can be checked
  // as a group.
  const auto lines_of = [](const std::string& name, pid_t pid) {
    return std::vector<std::string>{
        fmt::format("Loaded instance marker for service: {}", name),
        fmt::format("Service '{}' is still running, adopting process", name),
        fmt::format("Adopting service: {}", name),
        fmt::format("Successfully adopted service '{}' (PID: Some({}), Port: None)", name, pid),
        fmt::format("Successfully adopted service: {}", name),
    };
  };
  const auto expect_lines_at = [&](Level level, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      EXPECT_EQ(logs.count(level, line), 1u) << line;
      // Also requires that the line is absent at the other level, so one logged at both would
      // fail.
      EXPECT_EQ(logs.count(level == Level::Info ? Level::Debug : Level::Info, line), 0u) << line;
    }
  };

  ASSERT_TRUE(pass());
  expect_lines_at(Level::Info, lines_of("a", first->pid()));
  expect_lines_at(Level::Info, lines_of("b", second->pid()));

  logs.clear();
  // Runs on the same discovery object, whose memory of the previous pass is what lowers the level
  // to DEBUG.
  ASSERT_EQ(pass()->size(), 2u);
  expect_lines_at(Level::Debug, lines_of("a", first->pid()));
  expect_lines_at(Level::Debug, lines_of("b", second->pid()));

  logs.clear();
  // The name stays and the pid changes, so the level cannot depend on the name alone. "a" is
  // untouched and stays at DEBUG in the same pass, which shows that the level is chosen per
  // instance.
  put(record_of("b", replacement->pid()));
  const auto third = pass();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->at("b").status.pid, static_cast<std::uint32_t>(replacement->pid()));
  expect_lines_at(Level::Debug, lines_of("a", first->pid()));
  expect_lines_at(Level::Info, lines_of("b", replacement->pid()));
}

TEST_F(DiscoveryPass, AFailedCleanupIsLoggedAndTheNextPassRetriesIt) {
  put(dead_record("a"));
  // The test never resets this error, yet the second pass can delete the record, so it is used up
  // by the first removal.
  files->remove_error = os_error(EACCES);
  const auto first = pass();
  // `cleanup_dead` returns this failure to its caller, but a pass only logs it and still succeeds,
  // so one stubborn record does not hide the result for the others.
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->empty());
  EXPECT_TRUE(logs.contains(Level::Error, fmt::format("Failed to cleanup dead service 'a': File system error at '{}': "
                                                      "Failed to delete marker file: Permission denied (os error 13)",
                                                      record_path("a").string())));
  EXPECT_FALSE(logs.contains(Level::Info, "Cleaned up dead instance marker for service: a"));
  EXPECT_TRUE(fs::exists(record_path("a")));

  logs.clear();
  ASSERT_TRUE(pass());
  EXPECT_TRUE(logs.contains(Level::Info, "Cleaned up dead instance marker for service: a"));
  EXPECT_FALSE(fs::exists(record_path("a")));
}

// The store lists only valid records and the pass verifies just before it adopts, so the adoption's
// own refusals are shown on the adoption itself.
TEST_F(DiscoveryPass, AnAdoptionRefusesARecordThatNoLongerVerifies) {
  const auto live = sleeper();
  InstanceMarker gone = record_of("gone", live->pid());
  // The pid is alive, but the recorded start time is now an hour later than the real one, so the
  // record no longer describes that process.
  gone.process->started_at = gone.process->started_at.plus(1h).value();
  const auto adopted = run(discovery->adopt_process(gone));
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().to_string(), "Service 'gone' error: Instance is no longer valid for adoption");
  // The announcement comes before the verification, so it is in the log even though the adoption
  // was refused.
  EXPECT_TRUE(logs.contains(Level::Info, "Adopting service: gone"));

  // This record has two faults, an empty name and an absent pid. The error names the first, so the
  // record's form is checked before its process.
  const auto invalid = run(discovery->adopt_process(dead_record("")));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().to_string(), "Manifest error: Invalid instance marker: Service name cannot be empty");
}

TEST_F(DiscoveryPass, AReusedPidIsNotAdopted) {
  const auto live = sleeper();
  InstanceMarker reused = record_of("svc", live->pid());
  // The record claims a start one hour before that of the process now holding the pid, as happens
  // when an old process ended and its number was given out again.
  reused.process->started_at = reused.process->started_at.minus(1h).value();
  put(reused);
  const auto found = pass();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  EXPECT_TRUE(logs.contains(Level::Warn, "Service 'svc' is no longer running"));
  EXPECT_FALSE(fs::exists(record_path("svc")));
  // Never signalled: the process that now has the pid runs on.
  EXPECT_EQ(::kill(live->pid(), 0), 0);
}

TEST_F(DiscoveryPass, AdoptionKeepsTheRecordedNextCheck) {
  const auto live = sleeper();
  InstanceMarker scheduled = record_of("scheduled", live->pid());
  scheduled.health.next_check = base::UtcTime::from_unix_seconds(1'900'000'000);
  put(scheduled);
  // `record_of` clears the next check, so this record has none and the adoption fills in the
  // present time. Both records name the same pid, and both are adopted.
  put(record_of("unscheduled", live->pid()));
  const auto found = pass();
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ(found->at("scheduled").status.health.next_check, scheduled.health.next_check);
  // Exact equality works because the clock is manual and stands still during the pass.
  EXPECT_EQ(found->at("unscheduled").status.health.next_check, clock.now_utc());
  EXPECT_EQ(found->at("scheduled").service.source, "");
}

TEST_F(DiscoveryPass, AYoungProcessWithoutItsPortIsKeptForItsStartupDelay) {
  const auto live = sleeper();
  // 1735689600 is the boot time that `fake_process` assumes, so the process starts 5000 s after
  // boot. At 100 ticks per second, that would be written as 500000 ticks.
  const base::UtcTime started = base::UtcTime::from_unix_seconds(1735689600 + 5000);
  ProcFixture proc;
  fake_process(proc, live->pid(), started);
  auto fabricated = make_discovery(proc.root());
  InstanceMarker marker = record_of("slow", live->pid(), 8080);
  // `record_of` read the real start time from the system's table. It has to be replaced by the
  // fabricated one, or the record would look like a reused pid.
  marker.process->started_at = started;
  put(marker);

  // Past the 60 s grace, but within the service's own delay.
  clock.set_utc(started.plus(90s).value());
  // At an age of 90 s the process is past the 60 s grace but inside its 120 s delay, so the
  // missing port is forgiven. The clock does not move before the second pass, which differs only
  // in having no delay, and there 90 s is too old.
  const auto kept = pass({{"slow", 120s}}, fabricated.get());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->count("slow"), 1u);
  EXPECT_FALSE(logs.contains(Level::Warn, "Port 8080 is not in use"));

  // Without the delay it is given up.
  const auto dropped = pass({}, fabricated.get());
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->empty());
  EXPECT_TRUE(logs.contains(Level::Warn, "Port 8080 is not in use"));
  EXPECT_FALSE(fs::exists(record_path("slow")));
}

// A pass reads first the descriptor at which the last one found the recorded process's socket; a
// socket moved since is judged as a pass without that memory judges it.
TEST_F(DiscoveryPass, ASocketMovedSinceTheLastPassIsJudgedAsWithoutMemory) {
  const auto live = sleeper();
  const pid_t pid = live->pid();
  const base::UtcTime started = base::UtcTime::from_unix_seconds(1735689600 + 5000);
  // An hour after the start no grace applies, so the owner of the port alone decides whether the
  // record is adopted.
  clock.set_utc(started.plus(1h).value());
  InstanceMarker marker = record_of("svc", pid, 8080);
  marker.process->started_at = started;
  constexpr pid_t child = 4'000'001;
  constexpr pid_t stranger = 4'000'002;

  struct Case {
    const char* name;
    std::function<void(ProcFixture&)> change;
    bool adopted;
    // Where the next pass reads first, per process.
    std::vector<std::pair<pid_t, int>> remembered;
  };
  // Socket 111 is the one listed for port 8080 and 222 the one for port 9000. Each case moves 111,
  // or leaves it alone, between two passes of the same discovery.
  const Case cases[] = {
      {"unchanged", [](ProcFixture&) {}, true, {{pid, 3}}},
      {"another descriptor", [&](ProcFixture& p) {
         // The remembered descriptor 3 is gone, so the pass has to search again and then remember
         // 5.
         p.remove(fmt::format("{}/fd/3", pid));
         p.socket_fd(pid, 5, 111);
       },
       true, {{pid, 5}}},
      {"to a child", [&](ProcFixture& p) {
         p.remove(fmt::format("{}/fd/3", pid));
         // The last argument makes the recorded process the parent. A socket held by a child still
         // counts as the service's own, and is remembered under the child's pid.
         fake_process(p, child, started, pid);
         p.socket_fd(child, 3, 111);
       },
       true, {{child, 3}}},
      {"to another process", [&](ProcFixture& p) {
         p.remove(fmt::format("{}/fd/3", pid));
         // Descriptor 3 still exists but now leads to the socket of port 9000. A pass that trusted
         // the remembered number without comparing the socket would adopt wrongly here.
         p.socket_fd(pid, 3, 222);
         fake_process(p, stranger, started);
         p.socket_fd(stranger, 3, 111);
       },
       false, {}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // A new table and a new discovery for each case keep one case's memory out of the next.
    ProcFixture proc;
    fake_process(proc, pid, started);
    proc.socket_fd(pid, 3, 111);
    proc.net("net/tcp", {tcp4_line(0, 8080, "0A", 111), tcp4_line(1, 9000, "0A", 222)});
    auto fabricated = make_discovery(proc.root());
    put(marker);
    const auto first = pass({}, fabricated.get());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->count("svc"), 1u);
    // Makes sure the memory really holds descriptor 3 before the change; otherwise the second pass
    // would not test a stale entry.
    EXPECT_EQ(fabricated->remembered_descriptors().descriptor(pid, 8080), 3);

    each.change(proc);
    // A newly made discovery remembers nothing, so its verdict is the reference for the pass that
    // does.
    const auto without_memory = verify(marker, make_discovery(proc.root()).get());
    ASSERT_TRUE(without_memory);
    EXPECT_EQ(*without_memory, each.adopted);
    const auto next = pass({}, fabricated.get());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->count("svc"), each.adopted ? 1u : 0u);
    const proc::SocketDescriptorMemory remembered = fabricated->remembered_descriptors();
    // Comparing the size as well catches an old entry left beside the new one, such as the
    // parent's after the socket went to the child.
    EXPECT_EQ(remembered.size(), each.remembered.size());
    for (const auto& [holder, descriptor] : each.remembered) EXPECT_EQ(remembered.descriptor(holder, 8080), descriptor);
  }
  // Can be checked after the loop because the log is not cleared between cases; only the last case
  // gives the port to the stranger.
  EXPECT_TRUE(logs.contains(
      Level::Warn, fmt::format("Port 8080 is owned by different process {} (expected {} or its children)", stranger, pid)));
}

TEST_F(DiscoveryPass, AListingThatFailsIsThePassError) {
  fs::remove_all(root() / "data" / "services");
  // A plain file now has the folder's name, so reading it as a directory fails with "Not a
  // directory".
  corvane::reconciler::testing::write_text(root() / "data" / "services", "in the way");
  const auto found = pass();
  // Unlike a failed cleanup, a failed listing ends the pass with an error, since an empty map
  // would read as no instances running.
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().to_string(),
            fmt::format("File system error at '{}': Failed to read services directory: Not a directory (os error 20)",
                        (root() / "data" / "services").string()));
  EXPECT_FALSE(logs.contains(Level::Info, "Instance discovery complete. Found 0 running instances"));
}

}  // namespace
}  // namespace corvane::reconciler::discovery::testing
