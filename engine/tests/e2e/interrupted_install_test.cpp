// An engine killed with SIGKILL in the middle of installing services: one archive still arriving,
// another being unpacked. The next engine finishes both installs cleanly.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/engine_harness.hpp"
#include "support/archive_builder.hpp"
#include "support/wait_until.hpp"
#include "proc/own_network_namespace.hpp"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Large enough that unpacking it takes a while even on a fast disk.
constexpr std::uint64_t interrupted_install_padding = 192ull << 20;

class CorvaneInterruptedInstall : public EngineHarness {
 protected:
  // Files and folders anywhere below the cache that a finished install leaves none of.
  std::vector<fs::path> install_leftovers() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(cache_dir(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.ends_with(".part") || name.starts_with("extracted.tmp-")) {
        found.push_back(it->path());
        if (it->is_directory()) it.disable_recursion_pending();
      }
    }
    return found;
  }

  bool leftover_named(const std::string& service, const std::string& pattern) const {
    for (const fs::path& path : install_leftovers()) {
      const std::string text = path.string();
      if (text.find("/services/" + service + "/") != std::string::npos && text.find(pattern) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(CorvaneInterruptedInstall, TheNextEngineLeavesNoPartialFilesAndStartsEachServiceOnce) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  const std::string small = test_child_archive();
  const std::string large = test_support::ArchiveBuilder()
                                .file("bin/test_child", test_support::read_file(CORVANE_TEST_CHILD), 0755)
                                .zero_file("padding", interrupted_install_padding)
                                .tar_gz();
  // Half of the archive arrives, then the body stalls.
  server().on("/stalled.tar.gz", {.body = small, .body_cut_after = small.size() / 2});
  server().on("/large.tar.gz", {.body = large});
  ChildService fetched = listening_child("fetched", 19400);
  fetched.archive_path = "/stalled.tar.gz";
  ChildService unpacked = listening_child("unpacked", 19401);
  unpacked.archive_path = "/large.tar.gz";
  const std::vector<ChildService> services{fetched, unpacked};

  EngineProcess* first = launch();
  ASSERT_TRUE(first);
  ASSERT_TRUE(set_manifest(services));
  ASSERT_TRUE(corvane::testing::wait_until(
      [&] { return leftover_named("fetched", ".part") && leftover_named("unpacked", "extracted.tmp-"); }))
      << ::testing::PrintToString(install_leftovers()) << first->output();
  ASSERT_NO_FATAL_FAILURE(kill_hard(*first));

  server().on("/stalled.tar.gz", {.body = small});
  EngineProcess* second = launch();
  ASSERT_TRUE(second);
  const std::map<std::string, pid_t> pids = wait_until_all_serve(services, 90s);
  ASSERT_THAT(pids, SizeIs(2)) << second->output();
  ASSERT_TRUE(one_full_cycle_passes());

  EXPECT_THAT(install_leftovers(), IsEmpty());
  std::vector<pid_t> service_processes;
  for (const ChildService& service : services) {
    SCOPED_TRACE(service.name);
    EXPECT_EQ(start_count(*second, service.name), 1) << second->output();
    EXPECT_EQ(pid_of(service.name), pids.at(service.name));
    EXPECT_THAT(port_holders(service.port), ElementsAre(pids.at(service.name)));
  }
  // Nothing else runs from the services' folders: no copy of either started beside the tracked one.
  std::vector<pid_t> running = live_processes_mentioning((cache_dir() / "services").string());
  std::sort(running.begin(), running.end());
  std::vector<pid_t> tracked{pids.at("fetched"), pids.at("unpacked")};
  std::sort(tracked.begin(), tracked.end());
  EXPECT_EQ(running, tracked);
}

// The state letter of /proc/PID/stat; 0 when there is none.
char frozen_engine_state_of(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

TEST_F(CorvaneInterruptedInstall, AStartCutShortRightAfterTheSpawnLeavesNoUntrackedProcessOnThePort) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  // The service's program freezes the engine that has just spawned it, the first time only, so
  // that engine is killed between the spawn and the instance record; then it becomes test_child.
  // Shell built-ins only: the freeze has to come before the engine gets to its record.
  const std::string freeze =
      "#!/bin/sh\n"
      "once=\"${0%/*}/../froze-once\"\n"
      "if [ ! -e \"$once\" ]; then kill -STOP \"$PPID\"; : > \"$once\"; fi\n"
      "exec \"${0%/*}/test_child\" \"$@\"\n";
  server().on("/freezing.tar.gz", {.body = test_support::ArchiveBuilder()
                                               .file("bin/test_child", test_support::read_file(CORVANE_TEST_CHILD), 0755)
                                               .file("bin/freeze-parent", freeze, 0755)
                                               .tar_gz()});
  ChildService frozen = listening_child("frozen", 19410);
  frozen.archive_path = "/freezing.tar.gz";
  frozen.binary = "bin/freeze-parent";

  EngineProcess* first = launch();
  ASSERT_TRUE(first);
  ASSERT_TRUE(set_manifest({frozen}));
  ASSERT_TRUE(eventually([&] { return frozen_engine_state_of(first->pid()) == 'T'; })) << first->output();
  ASSERT_NO_FATAL_FAILURE(kill_hard(*first));
  // Whether the record was saved before the freeze is up to the scheduler (it mostly is not);
  // either way the next engine must end with one tracked process on the port.
  const bool recorded = fs::exists(service_dir("frozen") / "instance.json");
  std::cout << "the killed engine had " << (recorded ? "" : "not ") << "saved the instance record\n";

  EngineProcess* second = launch();
  ASSERT_TRUE(second);
  const std::map<std::string, pid_t> pids = wait_until_all_serve({frozen});
  ASSERT_THAT(pids, SizeIs(1)) << second->output();
  ASSERT_TRUE(one_full_cycle_passes());
  EXPECT_EQ(start_count(*second, "frozen"), recorded ? 0 : 1) << second->output();
  EXPECT_EQ(pid_of("frozen"), pids.at("frozen"));
  EXPECT_THAT(port_holders(frozen.port), ElementsAre(pids.at("frozen"))) << second->output();
  EXPECT_THAT(live_processes_mentioning((cache_dir() / "services").string()), ElementsAre(pids.at("frozen")));
}

}  // namespace
}  // namespace corvane::e2e
