#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/lan_ip.hpp"
#include "proc/own_network_namespace.hpp"

namespace corvane::network {
namespace {

// The system's answers are kept between changes: each change to a route or an address must show in
// the next lookup, and a lookup with nothing changed gives the same answer again.
TEST(SystemNetwork, LanAddressFollowsEachRouteChange) {
  if (testing::rerun_in_own_network_namespace()) return;
  struct Step {
    const char* command;
    std::optional<std::string> expected;
  };
  const std::vector<Step> steps{
      {"true", std::nullopt},  // only loopback: no route leads out
      {"ip addr add 10.9.8.7/32 dev lo && ip route add 8.8.8.8/32 dev lo src 10.9.8.7", "10.9.8.7"},
      {"ip route add default dev lo", "127.0.0.1"},  // the default interface's first address
      {"ip route del default", "10.9.8.7"},
      {"ip route del 8.8.8.8/32", std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    ASSERT_EQ(std::system(step.command), 0);
    EXPECT_EQ(get_lan_ip(), step.expected);
    EXPECT_EQ(get_lan_ip(), step.expected);
  }
}

}  // namespace
}  // namespace corvane::network
