#pragma once
// A ServiceController over fresh data and cache folders, with the built log relay, and helpers to
// start test_child as a service and to look at what it left behind. Every process that mentions the
// fixture's folder in its command line is killed at the end.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reconciler/controller/service_controller.hpp"
#include "support/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "runtime/run_with_deadline.hpp"
#include "support/wait_until.hpp"

namespace corvane::reconciler::controller::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using corvane::testing::wait_until;

// The state letter of /proc/<pid>/stat, 0 when there is no such process.
inline char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

inline bool is_alive(pid_t pid) {
  const char state = process_state(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

// Live processes one of whose arguments contains `text`.
inline std::vector<pid_t> live_processes_mentioning(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid() || !is_alive(pid)) continue;
    if (read_file(entry.path() / "cmdline").find(text) != std::string::npos) found.push_back(pid);
  }
  return found;
}

class ControllerFixture : public ::testing::Test {
 protected:
  ControllerFixture() {
    auto store = InstanceStore::create(root() / "data", runtime_.blocking_pool());
    EXPECT_TRUE(store);
    store_ = *store;
    ControllerRuntime settings{runtime_.executor(), runtime_.blocking_pool()};
    settings.log_relay = CORVANE_LOG_RELAY;
    make_controller(settings);
  }

  ~ControllerFixture() override {
    for (pid_t pid : live_processes_mentioning(root().string())) ::kill(pid, SIGKILL);
    EXPECT_TRUE(wait_until([&] { return live_processes_mentioning(root().string()).empty(); }));
    if (controller_) {
      EXPECT_TRUE(runtime::testing::run_with_deadline(runtime_, controller_->operation_slots().wait_idle()));
    }
  }

  void make_controller(ControllerRuntime settings) {
    controller_ = std::make_unique<ServiceController>(store_, root() / "data", root() / "cache", std::move(settings));
  }

  const fs::path& root() const { return temp_.path(); }
  fs::path service_dir(const std::string& name) const { return root() / "data" / "services" / name; }

  // A binary service running test_child with `args`; its content is unpacked by unpack().
  manifest::Service binary_service(const std::string& name, std::vector<std::string> args,
                                   std::string binary = "bin/test_child") const {
    manifest::Service service;
    service.name = name;
    service.source = "http://127.0.0.1:9/" + name + ".tar.gz";
    manifest::BinaryConfig config;
    config.binary = std::move(binary);
    config.args = std::move(args);
    service.config = config;
    return service;
  }

  // The service's `extracted` folder, as a finished download leaves it, holding a copy of test_child.
  fs::path unpack(const manifest::Service& service) const {
    const fs::path extracted = controller_->hash_dir(service) / "extracted";
    fs::create_directories(extracted / "bin");
    fs::copy_file(CORVANE_TEST_CHILD, extracted / "bin" / "test_child", fs::copy_options::overwrite_existing);
    return extracted;
  }

  Result<ServiceInstance> start(const manifest::Service& service) {
    Result<ServiceInstance> result = fail(CorvaneError::state("not run"));
    EXPECT_TRUE(runtime::testing::run_with_deadline(
        runtime_, [&]() -> boost::asio::awaitable<void> { result = co_await controller_->start(service); }()));
    return result;
  }

  // Waits for `path` to hold at least `lines` complete lines and returns its text.
  std::string wait_for_lines(const fs::path& path, std::size_t lines) const {
    std::string text;
    EXPECT_TRUE(wait_until([&] {
      text = read_file(path);
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
    })) << path << " holds: " << text;
    return text;
  }

  corvane::testing::TempDir temp_{"corvane-controller"};
  runtime::Runtime runtime_;
  std::shared_ptr<InstanceStore> store_;
  std::unique_ptr<ServiceController> controller_;
};

}  // namespace corvane::reconciler::controller::testing
