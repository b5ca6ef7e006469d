// A start of a binary service whose recorded process still lives launches nothing: a reconcile
// cycle that looked while an abandoned cycle's restart was between its stop and its new record
// decides a start, which waits for the restart's slot and then finds the new process there, its port
// perhaps not held yet.

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "reconciler/controller/controller_fixture.hpp"

namespace corvane::reconciler::controller {
namespace {

using testing::ControllerFixture;
using testing::is_alive;
using testing::live_processes_mentioning;
using testing::read_file;
using testing::wait_until;

class StartLiveRecord : public ControllerFixture {
 protected:
  std::uint64_t recorded_pid(const std::string& name) const {
    return nlohmann::json::parse(read_file(service_dir(name) / "instance.json"))["process"]["pid"].get<std::uint64_t>();
  }
};

TEST_F(StartLiveRecord, IsRefusedWhileTheRecordedProcessLivesAndGoesAheadOnceItIsGone) {
  // No port: the port check cannot tell, as with a process that has not bound its port yet.
  const manifest::Service service = binary_service("api", {"forever"});
  unpack(service);
  auto first = start(service);
  ASSERT_TRUE(first) << first.error();
  const auto pid = static_cast<pid_t>(*first->status.pid);

  auto again = start(service);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Service 'api' error: Service is already running");
  EXPECT_EQ(live_processes_mentioning((root() / "cache").string()), std::vector<pid_t>{pid});
  EXPECT_EQ(recorded_pid("api"), static_cast<std::uint64_t>(pid));

  ::kill(pid, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !is_alive(pid); }));
  auto after = start(service);
  ASSERT_TRUE(after) << after.error();
  EXPECT_NE(*after->status.pid, static_cast<std::uint32_t>(pid));
  EXPECT_EQ(recorded_pid("api"), *after->status.pid);
}

}  // namespace
}  // namespace corvane::reconciler::controller
