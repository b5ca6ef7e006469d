/*
 * Runs the relay program as a real child process and checks what ends up in its two log files.
 * start_relay gives the child the read ends of two pipes as descriptors 3 and 4 and captures its
 * standard error through a third. A test writes into the pipes, closes the write ends to signal
 * the end of input, waits for the exit through a pidfd and then compares files, exit status and
 * warnings. That order matters, because the logs are complete and the warnings readable to their
 * end only once the relay has gone.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconciler/controller/controller_fixture.hpp"
#include "support/temp_dir.hpp"
#include "process/spawn_process.hpp"
#include "base/unique_fd.hpp"
#include "support/test_pipe.hpp"

namespace corvane::reconciler::controller {
namespace {

namespace fs = std::filesystem;
using testing::is_alive;
using testing::read_file;
using testing::wait_until;
using base::UniqueFd;
using namespace std::chrono_literals;
using corvane::testing::make_pipe;
using Pipe = corvane::testing::TestPipe;

// Writes everything or fails the test once `limit` passes without progress: a relay that stopped
// draining must show as a failure, not as a hang.
bool write_all(int fd, const std::string& bytes, std::chrono::milliseconds limit = corvane::testing::patience) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd ready{fd, POLLOUT, 0};
    // A timeout gives 0 and an error -1, and both count as failure. The limit starts again in each
    // round, so it bounds one stall and not the whole write.
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // EAGAIN only means the pipe had too little room for this write after all, so the loop polls
    // again.
    if (n < 0 && errno != EAGAIN) return false;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return true;
}

// The relay with its two input pipes and its standard error captured.
class LogRelay : public ::testing::Test {
 protected:
  void start_relay(std::vector<std::string> extra = {}) {
    out_ = make_pipe();
    err_ = make_pipe();
    warnings_ = make_pipe();
    process::SpawnRequest request;
    request.program = CORVANE_LOG_RELAY;
    request.arguments = {CORVANE_LOG_RELAY};
    request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
    // The log paths follow any options, in the order of the input descriptors: the file for
    // descriptor 3, then the one for 4.
    request.arguments.push_back((folder_.path() / "stdout.log").string());
    request.arguments.push_back((folder_.path() / "stderr.log").string());
    request.environment = process::environment_with({});
    request.descriptors = {{warnings_.write.get(), 2}, {out_.read.get(), 3}, {err_.read.get(), 4}};
    request.new_session = true;
    auto spawned = process::spawn_process(request);
    ASSERT_TRUE(spawned) << spawned.error();
    pid_ = spawned->pid;
    pidfd_ = std::move(spawned->pidfd);
    // The child has its own copies now. If this process kept the write end of the warnings pipe,
    // warnings() would never see the end of it; if it kept the read ends, the pipes would still
    // have a reader after the relay had died.
    out_.read.reset();
    err_.read.reset();
    warnings_.write.reset();
  }

  // The relay's exit status once it has ended by itself, nothing if it still runs after the limit.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = corvane::testing::patience) {
    // A pidfd turns readable when its process ends, which gives a wait with a time limit; waitid
    // then collects the status without blocking.
    pollfd ended{pidfd_.get(), POLLIN, 0};
    if (::poll(&ended, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    siginfo_t info{};
    ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED);
    // Once reaped, the number may be given to another process, so the destructor must not signal
    // it.
    pid_ = 0;
    return info.si_status;
  }

  // Reads until the last write end is closed, so it blocks while the relay lives; call it after
  // wait_for_exit.
  std::string warnings() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(warnings_.read.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  // A failed assertion can leave a test with the relay still running. The check for a positive pid
  // matters, since kill with 0 would signal the test's own process group.
  ~LogRelay() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_for_exit();
    }
  }

  corvane::testing::TempDir folder_{"corvane-relay"};
  Pipe out_, err_, warnings_;
  pid_t pid_ = 0;
  UniqueFd pidfd_;
};

TEST_F(LogRelay, RunsInItsOwnSessionIgnoresHangUpAndInterruptAndEndsWithBothStreams) {
  start_relay();
  EXPECT_EQ(::getsid(pid_), pid_);
  ASSERT_TRUE(write_all(out_.write.get(), "one\n"));
  // The line in the log proves that the relay is up and reading before the signals are sent.
  ASSERT_TRUE(wait_until([&] { return read_file(folder_.path() / "stdout.log") == "one\n"; }));
  ::kill(pid_, SIGHUP);
  ::kill(pid_, SIGINT);
  ::kill(pid_, SIGPIPE);

  // Standard output ends; standard error is still carried.
  out_.write.reset();
  ASSERT_TRUE(write_all(err_.write.get(), "still here\n"));
  ASSERT_TRUE(wait_until([&] { return read_file(folder_.path() / "stderr.log") == "still here\n"; }));
  EXPECT_TRUE(is_alive(pid_));

  err_.write.reset();
  EXPECT_EQ(wait_for_exit(), 0);
  EXPECT_EQ(warnings(), "");
}

TEST_F(LogRelay, AFullDiskWarnsOnceAndKeepsDrainingTheChild) {
  // Writes to /dev/full fail with "no space left". The link must exist before the relay opens its
  // log.
  fs::create_symlink("/dev/full", folder_.path() / "stdout.log");
  start_relay();
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "line " + std::to_string(i) + " of a flood that finds no room\n";
  // Over a megabyte, far beyond what the pipe buffers: it only goes through while the relay reads.
  EXPECT_TRUE(write_all(out_.write.get(), flood));
  ASSERT_TRUE(write_all(err_.write.get(), "unaffected\n"));
  out_.write.reset();
  err_.write.reset();
  EXPECT_EQ(wait_for_exit(), 0);
  EXPECT_EQ(read_file(folder_.path() / "stderr.log"), "unaffected\n");
  // The pattern has to match the whole text, so a second warning would fail the test.
  EXPECT_THAT(warnings(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z  WARN "
                                                  "corvane::reconciler::controller: Failed to write to stdout log: "
                                                  "No space left on device \\(os error 28\\)\n"));
}

TEST_F(LogRelay, EachStreamKeepsItsOwnUnendedLineWhileTheOtherFloods) {
  start_relay();
  ASSERT_TRUE(write_all(out_.write.get(), "first half, "));
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "stderr line " + std::to_string(i) + "\r\n";
  // Far more than a pipe holds: many reads of standard error pass while standard output's line is
  // still open.
  ASSERT_TRUE(write_all(err_.write.get(), flood));
  ASSERT_TRUE(write_all(out_.write.get(), "second half\nunended"));
  out_.write.reset();
  err_.write.reset();
  EXPECT_EQ(wait_for_exit(), 0);
  // The two halves join into one line despite the flood between them, and the unended last line
  // gains an LF.
  EXPECT_EQ(read_file(folder_.path() / "stdout.log"), "first half, second half\nunended\n");
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "stderr line " + std::to_string(i) + "\n";
  EXPECT_EQ(read_file(folder_.path() / "stderr.log"), expected);
}

TEST_F(LogRelay, LongLinesAndSmallLimitsComeOutWhole) {
  start_relay({"--max-bytes", "1000", "--max-files", "2"});
  const std::string long_line(2500, 'l');
  ASSERT_TRUE(write_all(out_.write.get(), "short\r\n" + long_line + "\r\nlast"));
  out_.write.reset();
  err_.write.reset();
  EXPECT_EQ(wait_for_exit(), 0);
  // 6 + 2501 + 5 bytes: cut at 1000 into .2, .1 and the active file; nothing older was there.
  const std::string all = read_file(folder_.path() / "stdout.log.2") + read_file(folder_.path() / "stdout.log.1") +
                          read_file(folder_.path() / "stdout.log");
  EXPECT_EQ(all, "short\n" + long_line + "\nlast\n");
  // The 2512 bytes split into 1000 in .2, 1000 in .1 and 512 in the active file, so a long line
  // may span files.
  EXPECT_EQ(fs::file_size(folder_.path() / "stdout.log.1"), 1000u);
  EXPECT_FALSE(fs::exists(folder_.path() / "stdout.log.3"));
}

TEST_F(LogRelay, RefusesBadArguments) {
  start_relay({"--max-bytes", "lots"});
  // The write ends are still open here, so the exit cannot come from the end of the input.
  EXPECT_EQ(wait_for_exit(), 2);
}

}  // namespace
}  // namespace corvane::reconciler::controller
