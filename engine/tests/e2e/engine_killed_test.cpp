// An engine killed with SIGKILL while its services run: the next engine on the same folders takes
// them over as they are, and their output is captured all along.

#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/engine_harness.hpp"
#include "e2e/log_lines.hpp"
#include "proc/own_network_namespace.hpp"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::size_t killed_engine_service_count = 20;
constexpr std::size_t killed_engine_chatty_count = 5;

std::vector<ChildService> twenty_services_five_chatty() {
  std::vector<ChildService> services;
  for (std::size_t i = 0; i < killed_engine_service_count; ++i) {
    const auto port = static_cast<std::uint16_t>(19100 + i);
    const std::string name = fmt::format("svc{:02}", i);
    services.push_back(i < killed_engine_chatty_count ? listening_child(name, port, {}, {"chatty", "10"})
                                                      : listening_child(name, port));
  }
  return services;
}

class CorvaneEngineKilled : public EngineHarness {
 protected:
  std::filesystem::path stdout_log(const std::string& name) const { return service_dir(name) / "stdout.log"; }

  // Until every chatty service's log holds at least `more` lines beyond `counts`.
  bool chatty_logs_grow(const std::vector<ChildService>& services, std::map<std::string, std::size_t>& counts,
                        std::size_t more) const {
    for (std::size_t i = 0; i < killed_engine_chatty_count; ++i) {
      const std::string& name = services[i].name;
      const std::size_t before = counts[name];
      if (!eventually([&] { return chatty_line_numbers(stdout_log(name)).size() >= before + more; })) {
        return false;
      }
      counts[name] = chatty_line_numbers(stdout_log(name)).size();
    }
    return true;
  }
};

TEST_F(CorvaneEngineKilled, TheNextEngineAdoptsEveryServiceAndTheirLogsGoOnWithoutAGap) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  const std::vector<ChildService> services = twenty_services_five_chatty();

  EngineProcess* first = launch();
  ASSERT_TRUE(first);
  ASSERT_TRUE(set_manifest(services)) << first->output();
  const std::map<std::string, pid_t> pids = wait_until_all_serve(services, 120s);
  ASSERT_EQ(pids.size(), killed_engine_service_count) << first->output();
  std::map<std::string, std::size_t> counts;
  ASSERT_TRUE(chatty_logs_grow(services, counts, 10));

  ASSERT_NO_FATAL_FAILURE(kill_hard(*first));
  // No engine runs now: the services go on, and their relays go on writing their output.
  ASSERT_TRUE(chatty_logs_grow(services, counts, 30));
  for (const ChildService& service : services) ASSERT_TRUE(is_alive(pids.at(service.name))) << service.name;

  EngineProcess* second = launch();
  ASSERT_TRUE(second);
  // A whole pass, in which any service not taken over would have been started.
  ASSERT_TRUE(one_full_cycle_passes());
  for (const ChildService& service : services) {
    SCOPED_TRACE(service.name);
    EXPECT_EQ(state_of(service.name), "Running");
    EXPECT_EQ(pid_of(service.name), pids.at(service.name));
    EXPECT_EQ(start_count(*second, service.name), 0);
    EXPECT_THAT(port_holders(service.port), ElementsAre(pids.at(service.name)));
  }
  EXPECT_THAT(second->output(), Not(HasSubstr("already in use")));
  EXPECT_THAT(second->output(), Not(HasSubstr("is held by")));

  // Output before, while no engine ran, and after: one unbroken run of lines.
  ASSERT_TRUE(chatty_logs_grow(services, counts, 30));
  for (std::size_t i = 0; i < killed_engine_chatty_count; ++i) {
    const std::vector<long> numbers = chatty_line_numbers(stdout_log(services[i].name));
    const auto gap = first_gap(numbers);
    EXPECT_FALSE(gap) << services[i].name << ": line " << *gap << " is numbered " << numbers[*gap];
  }

  // SIGTERM ends the engine with 0 and takes every service with it.
  ASSERT_TRUE(second->signal(SIGTERM));
  EXPECT_EQ(second->wait_for_exit(corvane::testing::patience), 0) << second->output();
  for (const ChildService& service : services) {
    SCOPED_TRACE(service.name);
    EXPECT_FALSE(is_alive(pids.at(service.name)));
    EXPECT_THAT(port_holders(service.port), IsEmpty());
  }
  EXPECT_TRUE(eventually([&] { return live_processes_mentioning(temp_.path().string()).empty(); }));
  EXPECT_THAT(port_holders(api_port_), IsEmpty());
}

}  // namespace
}  // namespace corvane::e2e
