/*
 * Sends JSON requests through run_shell_command and checks the JSON replies together with the
 * calls that reached the platform. The fixture replaces the platform services with functions that
 * note their name and give a fixed answer, and the opener with one that notes the address. A
 * request runs as a coroutine on a real runtime while the test thread waits for its reply, so the
 * call list can be read as soon as call() returns.
 */
#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace {

// Stands in for the application where a command needs a handle. ask() returns a future without
// shared state, so calling get() on it would be invalid, and post_to_main() runs the work at once
// on the calling thread.
class ShellCommandsFakeApp : public app_lib::AppHandle {
 public:
  void emit(std::string_view, std::string_view) const override {}
  std::future<app_lib::DialogAnswer> ask(app_lib::DialogRequest) const override { return {}; }
  void post_to_main(std::function<void()> work) const override { work(); }
  std::filesystem::path resource_dir() const override { return "/opt/corvane/lib/corvane"; }
  void present_main_window() const override {}
  void prepare_restart() const override {}
};

class ShellCommands : public ::testing::Test {
 protected:
  ShellCommands() {
    // installed_ is read when the command runs, not when the fixture is built, so a test can
    // change the answer between two calls.
    services_.is_service_installed = [this] {
      record("is_service_installed");
      return installed_;
    };
    services_.is_daemon_healthy = [this] {
      record("is_daemon_healthy");
      return true;
    };
    services_.setup_daemon_service = [this](const app_lib::AppHandle&) -> app_lib::ServiceOutcome {
      record("setup");
      return {};
    };
    // Fails by default, which is what the cleanup test needs to show that the uninstall still
    // follows.
    services_.stop_daemon_service = [this]() -> app_lib::ServiceOutcome {
      record("stop");
      return tl::unexpected(std::string("Failed to stop service: not running"));
    };
    services_.uninstall_daemon_service = [this]() -> app_lib::ServiceOutcome {
      record("uninstall");
      return {};
    };
    services_.start_daemon_service = [this]() -> app_lib::ServiceOutcome {
      record("start");
      return tl::unexpected(std::string("Failed to start service: \"unit\" failed\nsee the journal"));
    };
  }

  // Takes the raw request text, so malformed input can be sent too. The reply is turned into JSON
  // text and parsed again, which makes the tests cover the escaping as well as the values.
  nlohmann::json call(const std::string& request) {
    app_lib::CommandHost host{app_, services_, runtime_.blocking_pool(), [this](const std::string& url) {
                                record("open " + url);
                                return app_lib::ServiceOutcome{};
                              }};
    // get() blocks until the coroutine has finished. That keeps the local host and the request
    // alive for as long as the coroutine may use them.
    const app_lib::CommandReply reply =
        boost::asio::co_spawn(runtime_.executor(), app_lib::run_shell_command(host, request), boost::asio::use_future)
            .get();
    return nlohmann::json::parse(reply.to_json());
  }

  std::vector<std::string> calls() {
    // The fakes can run on the runtime's threads while the test thread reads, so both sides take
    // the mutex, and the list is returned as a copy.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  tl::expected<bool, std::string> installed_ = false;

 private:
  corvane::runtime::Runtime runtime_;
  ShellCommandsFakeApp app_;
  app_lib::PlatformServices services_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(ShellCommands, StatusOfAnUninstalledServiceAsksNoHealthProbe) {
  EXPECT_EQ(call(R"({"cmd":"check_service_status"})"),
            nlohmann::json::parse(R"({"ok":true,"value":{"installed":false,"running":false}})"));
  // The health fake would have answered true, so "running": false here comes from the missing
  // installation alone.
  EXPECT_EQ(calls(), std::vector<std::string>{"is_service_installed"});

  installed_ = true;
  EXPECT_EQ(call(R"({"cmd":"check_service_status"})")["value"], nlohmann::json::parse(R"({"installed":true,"running":true})"));

  // A failed query turns the whole reply into an error with the text unchanged; it is not reported
  // as "not installed".
  installed_ = tl::unexpected(std::string("Failed to check service status: boom"));
  EXPECT_EQ(call(R"({"cmd":"check_service_status"})"),
            nlohmann::json::parse(R"({"ok":false,"error":"Failed to check service status: boom"})"));
}

TEST_F(ShellCommands, CleanupUninstallsEvenWhenTheStopFails) {
  EXPECT_EQ(call(R"({"cmd":"cleanup_daemon_service"})"), nlohmann::json::parse(R"({"ok":true,"value":null})"));
  // The order matters as well as the presence: stop comes first, and its error does not appear in
  // the reply.
  EXPECT_EQ(calls(), (std::vector<std::string>{"stop", "uninstall"}));
}

TEST_F(ShellCommands, AnErrorTextWithQuotesAndLineBreaksArrivesIntact) {
  const nlohmann::json reply = call(R"({"cmd":"start_daemon_service_cmd"})");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "Failed to start service: \"unit\" failed\nsee the journal");
}

TEST_F(ShellCommands, TheOpenerTakesOnlyWebAddresses) {
  EXPECT_EQ(call(R"({"cmd":"plugin:opener|open_url","args":{"url":"https://corvaneapp.com/"}})")["ok"], true);
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "corvane://localhost/"}) {
    // The nested pairs become objects, giving {"cmd": ..., "args": {"url": ...}}, and dump() does
    // the quoting.
    const nlohmann::json reply =
        call(nlohmann::json{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", url}}}}.dump());
    EXPECT_EQ(reply["ok"], false) << url;
    EXPECT_EQ(reply["error"], std::string("URL not allowed: ") + url);
  }
  EXPECT_EQ(call(R"({"cmd":"plugin:opener|open_url"})")["ok"], false);
  // The list holds just the first address, so the refused ones and the request without arguments
  // never got to the opener.
  EXPECT_EQ(calls(), std::vector<std::string>{"open https://corvaneapp.com/"});
}

TEST_F(ShellCommands, OtherNamesAndMalformedRequestsAreRefused) {
  EXPECT_EQ(call(R"({"cmd":"plugin:shell|open","args":{"path":"/bin/sh"}})"),
            nlohmann::json::parse(R"({"ok":false,"error":"Unknown command: plugin:shell|open"})"));
  EXPECT_EQ(call(R"({"cmd":"plugin:fs|read_file"})")["ok"], false);
  EXPECT_EQ(call("not json")["error"], "invalid command request");
  EXPECT_EQ(call(R"({"cmd":7})")["error"], "invalid command request");
  EXPECT_EQ(call(R"({"cmd":"setup_daemon_service"})")["ok"], true);
  // The one valid request comes last, and its entry stands alone: none of the refused requests
  // touched a service.
  EXPECT_EQ(calls(), std::vector<std::string>{"setup"});
}

}  // namespace
