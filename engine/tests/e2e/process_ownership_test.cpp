// Which processes the engine signals: all of a stopped service's group, even members that ignore
// SIGTERM, and never a process that only a record claims is the service's.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/engine_harness.hpp"
#include "e2e/log_lines.hpp"
#include "e2e/owned_test_child.hpp"
#include "support/archive_builder.hpp"
#include "proc/own_network_namespace.hpp"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

class CorvaneStopOfAStubbornGroup : public EngineHarness {};

TEST_F(CorvaneStopOfAStubbornGroup, EndsEveryMemberWithinTheShutdownTimeoutAndASecond) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  // Both the leader and the member it forks ignore SIGTERM.
  ChildService stubborn = listening_child("stubborn", 19200, {"ignore-term", "fork-member"});
  stubborn.shutdown_timeout = "1s";
  EngineProcess* engine = launch();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(set_manifest({stubborn}));
  const std::map<std::string, pid_t> pids = wait_until_all_serve({stubborn});
  ASSERT_THAT(pids, SizeIs(1)) << engine->output();
  const pid_t leader = pids.at("stubborn");
  std::vector<pid_t> group;
  ASSERT_TRUE(eventually([&] { return (group = live_group_members(leader)).size() == 2; }));

  // The answer comes once the engine has also seen the port free and removed the record; the
  // processes are watched from the moment the stop is asked for. The wait only bounds how long a
  // failure takes to show: how long the stop took is read from the engine's own lines.
  auto stop = std::async(std::launch::async, [&] { return api_.status("POST", "/api/services/stubborn/stop"); });
  const bool gone = eventually([&] { return live_group_members(leader).empty(); });
  ASSERT_EQ(stop.get(), 204u) << engine->output();
  ASSERT_TRUE(gone) << "left: " << ::testing::PrintToString(live_group_members(leader));
  // SIGKILL no later than the time-out and a second after the stop began (when SIGTERM went out).
  const std::string output = engine->output();
  const auto began = logged_at(output, fmt::format("Stopping service 'stubborn' (PID {},", leader));
  const auto killed =
      logged_at(output, fmt::format("Process group {} did not terminate gracefully, sending SIGKILL", leader));
  ASSERT_TRUE(began && killed) << output;
  const auto took = killed->since(*began);
  ASSERT_TRUE(took);
  EXPECT_LE(*took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms\n" << output;
  for (const pid_t member : group) EXPECT_FALSE(is_alive(member)) << member;
  EXPECT_THAT(port_holders(stubborn.port), IsEmpty());
  EXPECT_EQ(state_of("stubborn"), "Stopped");
}

class CorvaneForeignProcessInARecord : public EngineHarness {
 protected:
  std::filesystem::path record_path(const std::string& name) const { return service_dir(name) / "instance.json"; }

  // Points the record at `pid`, started long before: a pid that another program has been given since.
  void rewrite_record(const std::string& name, pid_t pid) const {
    nlohmann::json record = nlohmann::json::parse(test_support::read_file(record_path(name)), nullptr, false);
    ASSERT_TRUE(record.is_object() && record["process"].is_object()) << name;
    record["process"]["pid"] = pid;
    record["process"]["started_at"] = "2020-01-01T00:00:00Z";
    const std::filesystem::path staged = record_path(name).string() + ".rewritten";
    test_support::write_file(staged, record.dump(2));
    std::filesystem::rename(staged, record_path(name));
  }
};

TEST_F(CorvaneForeignProcessInARecord, IsNeverSignalledNorAdopted) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  // "elsewhere" names a process that holds nothing; "squatter" one that holds the service's own
  // port, so only the start time tells it from the service.
  const std::vector<ChildService> services{listening_child("elsewhere", 19300), listening_child("squatter", 19301)};
  EngineProcess* first = launch();
  ASSERT_TRUE(first);
  ASSERT_TRUE(set_manifest(services));
  const std::map<std::string, pid_t> original = wait_until_all_serve(services);
  ASSERT_THAT(original, SizeIs(2)) << first->output();

  // The engine dies and its services with it; their records stay.
  ASSERT_NO_FATAL_FAILURE(kill_hard(*first));
  for (const auto& [name, pid] : original) ::kill(-pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return live_processes_mentioning(temp_.path().string()).empty(); }));

  OwnedTestChild idle({"forever"});
  OwnedTestChild holder({"listen", "19301", "forever"});
  ASSERT_TRUE(eventually([&] { return port_holders(19301) == std::vector<pid_t>{holder.pid()}; }));
  rewrite_record("elsewhere", idle.pid());
  rewrite_record("squatter", holder.pid());

  EngineProcess* second = launch();
  ASSERT_TRUE(second);
  // The service whose port is free gets a process of its own.
  std::map<std::string, pid_t> started;
  ASSERT_THAT(started = wait_until_all_serve({services[0]}), SizeIs(1)) << second->output();
  EXPECT_NE(started.at("elsewhere"), idle.pid());
  ASSERT_TRUE(one_full_cycle_passes());
  EXPECT_NE(pid_of("squatter"), holder.pid());
  EXPECT_NE(state_of("squatter"), "Running");
  for (const pid_t foreign : {idle.pid(), holder.pid()}) {
    EXPECT_THAT(second->output(), Not(HasSubstr(fmt::format("(PID: Some({})", foreign))));
  }

  // Stops by the user and of the engine signal nothing of theirs either.
  EXPECT_EQ(api_.status("POST", "/api/services/elsewhere/stop"), 204u);
  api_.status("POST", "/api/services/squatter/stop");
  ASSERT_TRUE(second->signal(SIGTERM));
  EXPECT_EQ(second->wait_for_exit(corvane::testing::patience), 0) << second->output();
  EXPECT_TRUE(idle.running()) << "ended with status " << idle.end_status();
  EXPECT_TRUE(holder.running()) << "ended with status " << holder.end_status();
  EXPECT_THAT(port_holders(19301), ElementsAre(holder.pid()));
}

}  // namespace
}  // namespace corvane::e2e
