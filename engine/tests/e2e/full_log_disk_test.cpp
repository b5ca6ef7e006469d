// The file system under the services' logs and records fills up while they run, then frees again.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/engine_harness.hpp"
#include "e2e/log_lines.hpp"
#include "e2e/private_tmpfs.hpp"
#include "support/fill_file_system.hpp"
#include "proc/own_network_namespace.hpp"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::SizeIs;

// Every line of the text, the last one only when it has its LF.
std::vector<std::string> whole_lines_in(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text closed by an LF is pushed: "a\nb\nc" gives "a" and "b", and empty text gives
  // nothing. A blank line still counts, as an empty entry.
  for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class CorvaneFullLogDisk : public EngineHarness {};

TEST_F(CorvaneFullLogDisk, ServicesRunOnTheEngineAnswersAndLoggingResumesWhenSpaceReturns) {
  // The mount is tried out only while the variable is unset, and before any engine starts, so a
  // refusal ends in a skip rather than a failure.
  if (std::getenv(corvane::testing::own_namespace_variable) == nullptr) {
    if (const auto refused = tmpfs_mounting_refused(temp_.path())) {
      GTEST_SKIP() << "skipped: this machine does not let the test mount a tmpfs (" << *refused << ")";
    }
  }
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  // Has to come before launch(): a process started later inherits this mount namespace, so the
  // engine and its services see the tmpfs too.
  const auto isolated = enter_private_mount_namespace();
  ASSERT_FALSE(isolated) << *isolated;
  const fs::path services_folder = data_dir() / "services";
  fs::create_directories(services_folder);
  // 2 << 20 bytes is 2 MiB, small enough to fill quickly. Only the services folder lies on it; the
  // rest of the data folder keeps its space.
  const auto mounted = mount_tmpfs(services_folder, 2 << 20);
  ASSERT_FALSE(mounted) << *mounted;
  // Declared after the check, so it only ever unmounts a mount that succeeded, and it also does so
  // when a later ASSERT returns early.
  TmpfsMount unmount_at_end(services_folder);

  const std::vector<ChildService> services{listening_child("chatty", 19500, {}, {"chatty", "10"}),
                                           listening_child("quiet", 19501)};
  EngineProcess* engine = launch();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(set_manifest(services));
  const std::map<std::string, pid_t> pids = wait_until_all_serve(services);
  ASSERT_THAT(pids, SizeIs(2)) << engine->output();
  const fs::path log = service_dir("chatty") / "stdout.log";
  ASSERT_TRUE(eventually([&] { return chatty_line_numbers(log).size() >= 10; }));

  const fs::path filler = services_folder / "filler";
  ASSERT_TRUE(corvane::testing::fill_file_system_with(filler));
  // The engine's own message proves that a log write has failed; the filler alone would not show
  // that the checks below run under a full disk.
  ASSERT_TRUE(eventually([&] { return engine->output().find("Failed to write to stdout log") != std::string::npos; },
                         corvane::testing::patience))
      << engine->output();

  // Full: the services run on, the engine answers, the records read back.
  ASSERT_TRUE(one_full_cycle_passes()) << engine->output();
  EXPECT_EQ(api_.status("GET", "/livez"), 200u);
  EXPECT_EQ(api_.status("GET", "/api/services"), 200u);
  for (const ChildService& service : services) {
    SCOPED_TRACE(service.name);
    EXPECT_TRUE(is_alive(pids.at(service.name)));
    EXPECT_EQ(state_of(service.name), "Running");
    // An unchanged pid rules out a restart, which "Running" alone would not.
    EXPECT_EQ(pid_of(service.name), pids.at(service.name));
    // With exceptions off, an empty or cut-off record parses to a discarded value, which
    // is_object() then rejects.
    const nlohmann::json record =
        nlohmann::json::parse(read_proc_file(service_dir(service.name) / "instance.json"), nullptr, false);
    ASSERT_TRUE(record.is_object() && record["process"].is_object());
    EXPECT_EQ(record["process"]["pid"], pids.at(service.name));
  }

  // Space again: the running service's output reaches its log once more, in whole lines.
  const std::size_t before = chatty_line_numbers(log).size();
  fs::remove(filler);
  ASSERT_TRUE(eventually([&] { return chatty_line_numbers(log).size() >= before + 20; })) << engine->output();
  // One reading for both counts: the child writes on meanwhile.
  const std::string text = read_proc_file(log);
  const std::vector<long> numbers = chatty_line_numbers_in(text);
  // Lines lost while the disk was full may leave gaps, so only the order is checked: 11, 12, 40
  // passes.
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_THAT(whole_lines_in(text), SizeIs(numbers.size() + 1)) << "only \"listening 19500\" besides the numbered lines";
  EXPECT_EQ(pid_of("chatty"), pids.at("chatty"));

  ASSERT_TRUE(engine->signal(SIGTERM));
  EXPECT_EQ(engine->wait_for_exit(corvane::testing::patience), 0) << engine->output();
}

}  // namespace
}  // namespace corvane::e2e
