/*
 * Takes one real child process through its whole life by way of the service routes: its archive
 * comes from a local HTTP server, then it is started, its logs are read, its health is checked and
 * it is stopped. The steps build on each other, so their order is fixed. The start is sent twice,
 * because the first one only sets off the download.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include "api/handlers/service_control/service_control_fixture.hpp"
#include "reconciler/controller/controller_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/http_test_server.hpp"
#include "base/utf8.hpp"

namespace corvane::api::testing {
namespace {

class ApiServiceLifecycle : public ServiceControlFixture {
 protected:
  // Whatever a failed test left running; the engine's stop afterwards finds it gone.
  ~ApiServiceLifecycle() override {
    // Runs before the fixture's own destructor, so root() can still be used to pick out the
    // processes that mention it.
    for (pid_t pid : corvane::reconciler::controller::testing::live_processes_mentioning(root().string())) ::kill(pid, SIGKILL);
  }

  // Asks the route anew on each call, so it can be polled. An answer without "data", such as an
  // error, makes at() throw.
  std::vector<std::string> log_lines(const std::string& name) {
    std::vector<std::string> lines;
    const json logs = parse(call("GET", "/api/services/" + name + "/logs"));
    for (const json& entry : logs.at("data")) {
      lines.push_back(entry.at("source").get<std::string>() + " " + entry.at("message").get<std::string>());
    }
    return lines;
  }
};

// One real child, from download to stop, through the routes only.
TEST_F(ApiServiceLifecycle, ABinaryServiceIsFetchedStartedLoggedCheckedAndStopped) {
  corvane::testing::HttpTestServer server;
  corvane::testing::ScriptedResponse archive;
  archive.body =
      test_support::ArchiveBuilder().file("bin/test_child", test_support::read_file(CORVANE_TEST_CHILD), 0755).tar_gz();
  server.on("/child.tar.gz", archive);

  manifest::Service child = binary_service("child");
  child.source = server.url("/child.tar.gz");
  manifest::BinaryConfig binary;
  binary.binary = "bin/test_child";
  binary.args = {"err-text", "warned\n", "invalid-utf8", "text", "ready\n", "forever"};
  child.config.settings = binary;
  // The anchors demand a whole line: "ready" matches, "not ready" would not.
  child.health_check.method = manifest::LogPatternCheck{"^ready$", true};
  set_desired({child});

  const Answer fetching = call("POST", "/api/services/child/start");
  EXPECT_EQ(fetching.status, 422u);
  EXPECT_EQ(fetching.body,
            R"({"error":"Failed to start service 'child': Service 'child' error: Failed to start: )"
            R"(Service 'child' error: Download started in background"})");
  // Tells only that the download is over; that it worked shows in the 204 of the second start.
  ASSERT_TRUE(wait_until([&] { return !downloading("child"); }));

  const Answer started = call("POST", "/api/services/child/start");
  ASSERT_EQ(started.status, 204u) << started.body;
  const json running = parse(call("GET", "/api/services/child")).at("status");
  EXPECT_EQ(running.at("state"), "Running");
  const pid_t pid = running.at("pid").get<pid_t>();

  // Stdout comes first although the child is told to write to stderr first: the route lists file
  // by file, not by time.
  const std::vector<std::string> expected = {
      "stdout before", "stdout " + base::to_utf8_lossy("\xff\xfe\xc3 not utf-8"), "stdout after", "stdout ready",
      "stderr warned"};
  // Polled because output reaches the logs some time after the start. The health check below
  // relies on the "ready" line being there.
  ASSERT_TRUE(wait_until([&] { return log_lines("child") == expected; })) << ::testing::PrintToString(log_lines("child"));

  const Answer checked = call("POST", "/api/services/child/healthcheck");
  ASSERT_EQ(checked.status, 200u) << checked.body;
  EXPECT_EQ(parse(checked).at("status"), "healthy");
  EXPECT_EQ(parse(call("GET", "/api/services/child")).at("status").at("health"), parse(checked));

  const Answer stopped = call("POST", "/api/services/child/stop");
  EXPECT_EQ(stopped.status, 204u) << stopped.body;
  EXPECT_EQ(parse(call("GET", "/api/services/child")).at("status").at("state"), "Stopped");
  // Signal 0 sends nothing and only asks whether the pid exists. A killed child keeps its pid
  // until it is reaped, hence the wait.
  EXPECT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0; }));
}

}  // namespace
}  // namespace corvane::api::testing
