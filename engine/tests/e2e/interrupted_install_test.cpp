// An engine killed with SIGKILL in the middle of installing services: one archive still arriving,
// another being unpacked. The next engine finishes both installs cleanly.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/engine_harness.hpp"
#include "support/archive_builder.hpp"
#include "support/wait_until.hpp"
#include "utils/proc/own_network_namespace.hpp"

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
      [&] { return leftover_named("fetched", ".part") && leftover_named("unpacked", "extracted.tmp-"); }, 60s))
      << ::testing::PrintToString(install_leftovers()) << first->output();
  kill_hard(*first);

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

}  // namespace
}  // namespace corvane::e2e
