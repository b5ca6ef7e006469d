// A binary service from its archive to its stop: download, spawn, stop, with the log relay.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconciler/controller/port_probe.hpp"
#include "reconciler/controller/stop_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/http_test_server.hpp"
#include "proc/own_network_namespace.hpp"

namespace corvane::reconciler::controller {
namespace {

using log::Level;
using testing::live_processes_mentioning;
using testing::read_file;
using testing::StopFixture;
using testing::wait_until;
using runtime::testing::run_with_deadline;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Fixed port: the test runs in a network namespace of its own.
constexpr std::uint16_t service_port = 18080;

class StopEndToEnd : public StopFixture {
 protected:
  // Begins as true, so a query that misses its deadline counts as still downloading and the caller
  // keeps polling instead of starting too early.
  bool downloading(const std::string& name) {
    bool answer = true;
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      answer = co_await controller_->is_downloading(name);
    }()));
    return answer;
  }
};

TEST_F(StopEndToEnd, DownloadStartStopLeavesNoRecordAFreePortAndTheLastLinesLogged) {
  // Has to come before anything is bound or spawned, because the fixed port is sure to be free
  // only inside the separate namespace.
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  corvane::testing::HttpTestServer server;
  server.on("/api.tar.gz", corvane::testing::ScriptedResponse{
                               .body = corvane::test_support::ArchiveBuilder()
                                           .file("bin/test_child", read_file(CORVANE_TEST_CHILD), 0755)
                                           .tar_gz()});
  // `ignore-term` forces the stop to go past SIGTERM, `listen` holds the port the stop has to see
  // released, and `chatty` keeps output flowing so that lines are still being written when the
  // stop comes.
  manifest::Service service = binary_service(
      "api", {"ignore-term", "text", "started\n", "listen", std::to_string(service_port), "chatty", "5"});
  service.source = server.url("/api.tar.gz");
  // Must be the port passed to `listen` above, since this is the one the controller knows about.
  service.config.as_binary()->port = service_port;

  const auto first = start(service);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "Service 'api' error: Download started in background");
  ASSERT_TRUE(wait_until([&] { return !downloading("api"); }));

  const auto started = start(service);
  ASSERT_TRUE(started) << started.error();
  const pid_t pid = static_cast<pid_t>(*started->status.pid);
  const auto log_file = service_dir("api") / "stdout.log";
  // Four lines are more than the two fixed ones, so the chatty output has begun before the stop.
  const std::string early = wait_for_lines(log_file, 4);
  EXPECT_THAT(early, HasSubstr("listening 18080\n"));
  // The log file's path appears in the relay's command line and not in the service's, so this
  // counts relays alone.
  ASSERT_EQ(live_processes_mentioning(log_file.string()).size(), 1u) << "one relay carries the output";
  ASSERT_TRUE(has_record("api"));

  ASSERT_TRUE(stop(service, 1s));
  EXPECT_FALSE(testing::is_alive(pid));
  EXPECT_FALSE(has_record("api"));
  EXPECT_TRUE(port_is_free(service_port));
  // The one-second limit ran out on the ignored SIGTERM. `pid` also names the group, as the child
  // leads it.
  EXPECT_TRUE(capture_.contains(Level::Warn, fmt::format("Process group {} did not terminate gracefully, sending SIGKILL", pid)));
  EXPECT_TRUE(capture_.contains(Level::Info, "Service 'api' stopped successfully"));

  // With the whole group gone the relay sees end of file, writes what it had and exits.
  EXPECT_TRUE(wait_until([&] { return live_processes_mentioning(log_file.string()).empty(); }));
  const std::string logged = read_file(log_file);
  // What was in the log before the stop is still its beginning, so the stop neither truncated nor
  // rewrote the file.
  EXPECT_TRUE(logged.starts_with(early));
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), '\n');
  // Cuts out the last line. The search starts at `size - 2` to step over the final newline: in
  // `a\nbc\n`, of size 5, it starts at 3, finds the newline at 1 and takes `bc\n` from 2. The
  // pattern must match the whole line, so a line cut off midway fails.
  EXPECT_THAT(logged.substr(logged.rfind('\n', logged.size() - 2) + 1), ::testing::MatchesRegex("line [0-9]+ of the chatty child\n"));
}

}  // namespace
}  // namespace corvane::reconciler::controller
