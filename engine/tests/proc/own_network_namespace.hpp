#pragma once
// Runs the current test again in a network namespace of its own (`unshare -n`), where no other
// process binds ports, so a test may close a port and look at it afterwards without a stranger
// taking it meanwhile.
//
//   TEST(Suite, Name) {
//     if (corvane::testing::rerun_in_own_network_namespace()) return;
//     ... the body, which runs only inside the namespace ...
//   }

#include <net/if.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"

extern char** environ;

namespace corvane::testing {

inline constexpr const char* own_namespace_variable = "CORVANE_TEST_OWN_NETNS";

// True when the caller should return: the body ran (or failed to start) in the namespace.
inline bool rerun_in_own_network_namespace() {
  if (::getenv(own_namespace_variable) != nullptr) {
    // A new namespace has only a loopback device, and it is down.
    base::UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (!control || ::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) {
      ADD_FAILURE() << "cannot read the loopback device: " << std::strerror(errno);
      return true;
    }
    request.ifr_flags |= IFF_UP;
    if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) {
      ADD_FAILURE() << "cannot bring the loopback device up: " << std::strerror(errno);
      return true;
    }
    return false;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    ADD_FAILURE() << "cannot find the test executable";
    return true;
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back(std::string(own_namespace_variable) + "=1");
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* argv[] = {"unshare", "-n", self, filter.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "unshare", nullptr, nullptr, const_cast<char**>(argv), envp.data());
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start unshare: " << std::strerror(spawned);
    return true;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed in its own network namespace";
  return true;
}

}  // namespace corvane::testing
