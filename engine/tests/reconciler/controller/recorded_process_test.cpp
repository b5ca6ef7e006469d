// Whether a record's process still runs decides whether a start may launch another: a process that
// has exited counts as gone at once, before its parent has collected it.

#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "proc/child_group.hpp"
#include "reconciler/controller/recorded_process.hpp"
#include "support/wait_until.hpp"

namespace corvane::reconciler::controller {
namespace {

using namespace std::chrono_literals;

TEST(RecordedProcess, IsAliveWhileItRunsAndGoneOnceItExitsEvenUncollected) {
  const base::UtcTime before = base::UtcTime::from_system(std::chrono::system_clock::now());
  corvane::testing::ChildGroup child("echo ready >&3; exec sleep 30", {.reap_leader = false});
  child.wait_ready();
  const proc::ProcessTable table;
  ProcessInfo recorded;
  recorded.pid = static_cast<std::uint32_t>(child.pid());
  recorded.started_at = before;
  EXPECT_TRUE(recorded_process_alive(table, recorded));

  ProcessInfo reused = recorded;
  reused.started_at = before.minus(1h).value();
  EXPECT_FALSE(recorded_process_alive(table, reused));

  ::kill(child.pid(), SIGKILL);
  ASSERT_TRUE(corvane::testing::wait_until([&] {
    const auto stat = table.stat(child.pid());
    return stat && stat->is_zombie();
  }));
  EXPECT_FALSE(recorded_process_alive(table, recorded));
}

}  // namespace
}  // namespace corvane::reconciler::controller
