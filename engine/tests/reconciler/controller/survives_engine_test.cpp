#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "reconciler/controller/controller_fixture.hpp"
#include "process/spawn_process.hpp"

namespace corvane::reconciler::controller {
namespace {

namespace fs = std::filesystem;
using testing::ControllerFixture;
using testing::is_alive;
using testing::read_file;
using testing::wait_until;

using SurvivesTheEngine = ControllerFixture;

// The first line the host prints: its child's pid.
std::optional<pid_t> read_pid(int fd) {
  std::string text;
  while (text.find('\n') == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 20'000) != 1) return std::nullopt;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::stoi(text);
}

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(SurvivesTheEngine, AChildAndItsLogCaptureOutliveAKilledEngine) {
  const manifest::Service service = binary_service("chatty", {"chatty", "5"});
  unpack(service);

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  base::UniqueFd pid_out(ends[0]), host_stdout(ends[1]);
  process::SpawnRequest request;
  request.program = CORVANE_CONTROLLER_HOST;
  request.arguments = {CORVANE_CONTROLLER_HOST, (root() / "data").string(), (root() / "cache").string(),
                       CORVANE_LOG_RELAY, service.name, service.source, *service.config.as_binary()->binary,
                       "chatty", "5"};
  request.environment = process::environment_with({});
  request.descriptors = {{host_stdout.get(), 1}, {STDERR_FILENO, 2}};
  request.new_process_group = true;
  auto host = process::spawn_process(request);
  ASSERT_TRUE(host) << host.error();
  host_stdout.reset();
  const std::optional<pid_t> child = read_pid(pid_out.get());
  ASSERT_TRUE(child);
  const fs::path log = service_dir("chatty") / "stdout.log";
  ASSERT_TRUE(wait_until([&] { return line_count(read_file(log)) >= 3; }));

  ASSERT_EQ(::kill(host->pid, SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(host->pidfd.get()), &info, WEXITED), 0);
  EXPECT_EQ(info.si_status, SIGKILL);

  // Lines keep coming after the engine is gone, and the child writes without meeting SIGPIPE: 200
  // more lines at one per 5 ms take at least a second.
  const std::size_t at_kill = line_count(read_file(log));
  ASSERT_TRUE(wait_until([&] { return line_count(read_file(log)) >= at_kill + 200; }));
  EXPECT_TRUE(is_alive(*child));

  // Whole lines only, in order: nothing lost or torn at the moment of the kill.
  std::string text = read_file(log);
  text.resize(text.rfind('\n') + 1);  // the line being written right now may be incomplete
  std::istringstream lines(text);
  std::string line;
  int expected = 0;
  const std::regex shape("line ([0-9]+) of the chatty child");
  std::smatch number;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(std::regex_match(line, number, shape)) << line;
    EXPECT_EQ(std::stoi(number[1]), expected++);
  }
  ::kill(-*child, SIGKILL);
}

}  // namespace
}  // namespace corvane::reconciler::controller
