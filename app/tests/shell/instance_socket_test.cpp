/*
 * Exercises the claim on a Unix socket path that keeps the shell to one running instance.
 * claim_instance yields either the listening socket, a notice that another instance was told, or
 * an error text, and the tests tell these apart through the variant inside the result. Each test
 * works in a temporary folder of its own, so claims from different tests cannot meet.
 */
#include "shell/instance_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

namespace fs = std::filesystem;

class ShellInstanceSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/corvane-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path socket_path() const { return folder_ / "com.qzt.corvane.sock"; }

  fs::path folder_;
};

TEST_F(ShellInstanceSocket, ASecondLaunchTellsTheFirstAndEnds) {
  auto first = app_lib::claim_instance(socket_path());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<app_lib::InstanceSocket>(*first));
  // A reference into `first`, which has to stay alive through the second claim: the listener must
  // still be open for that claim to find it.
  const auto& running = std::get<app_lib::InstanceSocket>(*first);

  auto second = app_lib::claim_instance(socket_path());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<app_lib::OtherInstanceNotified>(*second));
  // The connection is already queued on the listener: accept does not block.
  EXPECT_TRUE(running.accept_launch());
}

TEST_F(ShellInstanceSocket, AStaleSocketFileDoesNotBlockAStart) {
  {
    // What a crashed instance leaves: the bound file, nobody listening.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy fits: folder and file name come to 49 characters, while sun_path holds 108 bytes on
    // Linux.
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // bind creates the file and close leaves it behind. Without this check the test could pass on an
  // empty folder.
  ASSERT_TRUE(fs::exists(socket_path()));
  auto claimed = app_lib::claim_instance(socket_path());
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_TRUE(std::holds_alternative<app_lib::InstanceSocket>(*claimed));
}

TEST_F(ShellInstanceSocket, ClosingReleasesTheNameForTheNextProcess) {
  auto first = app_lib::claim_instance(socket_path());
  ASSERT_TRUE(first);
  std::get<app_lib::InstanceSocket>(*first).close();
  // Checked before the next claim, because that claim also succeeds over a leftover file and would
  // hide a close() that did not remove it.
  EXPECT_FALSE(fs::exists(socket_path()));
  auto next = app_lib::claim_instance(socket_path());
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<app_lib::InstanceSocket>(*next));
}

TEST_F(ShellInstanceSocket, AnOverlongPathIsAnError) {
  // A name of 200 characters alone exceeds sun_path, whatever the folder's length.
  const auto claimed = app_lib::claim_instance(folder_ / std::string(200, 'x'));
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("too long"), std::string::npos);
}

}  // namespace
