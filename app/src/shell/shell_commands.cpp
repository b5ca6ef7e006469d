/*
 * Turns a JSON request from the page into one service call and a CommandReply. run_shell_command
 * validates the request, chooses a callable by name and runs it on the blocking pool, so slow
 * calls do not hold up the executor. Bad requests, refused URLs and failed services all come back
 * as a reply with error text. The callables refer to the host's services, so the host must outlive
 * the coroutine.
 */
#include "shell/shell_commands.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/json_text.hpp"
#include "shell/open_url.hpp"
#include "runtime/run_blocking.hpp"

namespace app_lib {

namespace {

using boost::asio::awaitable;
using corvane::runtime::run_blocking;

CommandReply rejected(std::string error) { return {false, "null", std::move(error)}; }

CommandReply from_outcome(const ServiceOutcome& outcome) {
  return outcome ? CommandReply{true, "null", {}} : rejected(outcome.error());
}

awaitable<CommandReply> run_blocking_outcome(corvane::runtime::BlockingPool& pool,
                                             std::function<ServiceOutcome()> call) {
  const ServiceOutcome outcome = co_await run_blocking(pool, std::move(call));
  co_return from_outcome(outcome);
}

awaitable<CommandReply> check_service_status(const CommandHost& host) {
  // The pair is {installed, running}. A failed installation query rejects the whole command
  // instead of counting as not installed.
  auto check = [&services = host.services]() -> tl::expected<std::pair<bool, bool>, std::string> {
    const tl::expected<bool, std::string> installed = services.is_service_installed();
    if (!installed) return tl::unexpected(installed.error());
    // Not registered: nothing is asked of port 7333.
    if (!*installed) return std::pair{false, false};
    return std::pair{true, services.is_daemon_healthy()};
  };
  const auto status = co_await run_blocking(host.pool, std::move(check));
  if (!status) co_return rejected(status.error());
  // Doubled braces are fmt's escape for literal ones: the pair {true, false} gives
  // {"installed":true,"running":false}.
  co_return CommandReply{true, fmt::format(R"({{"installed":{},"running":{}}})", status->first, status->second), {}};
}

}  // namespace

std::string CommandReply::to_json() const {
  // value_json is already JSON and goes in as it is; the error is plain text and must pass through
  // json_string.
  if (ok) return fmt::format(R"({{"ok":true,"value":{}}})", value_json);
  return fmt::format(R"({{"ok":false,"error":{}}})", json_string(error));
}

awaitable<CommandReply> run_shell_command(const CommandHost& host, std::string request_json) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so gets the same rejection as a wrong shape.
  const nlohmann::json request = nlohmann::json::parse(request_json, nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    co_return rejected("invalid command request");
  }
  const std::string name = request["cmd"].get<std::string>();
  const nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
  const PlatformServices& services = host.services;

  if (name == "check_service_status") co_return co_await check_service_status(host);

  // Named before the await: g++ 12 mishandles lambda temporaries inside a co_await expression.
  std::function<ServiceOutcome()> call;
  if (name == "setup_daemon_service") {
    call = [&services, &app = host.app] { return services.setup_daemon_service(app); };
  } else if (name == "cleanup_daemon_service") {
    call = [&services] {
      // A service that does not stop (it is not running, say) is still uninstalled.
      (void)services.stop_daemon_service();
      return services.uninstall_daemon_service();
    };
  } else if (name == "start_daemon_service_cmd") {
    call = [&services] { return services.start_daemon_service(); };
  } else if (name == "stop_daemon_service_cmd") {
    call = [&services] { return services.stop_daemon_service(); };
  } else if (name == kOpenUrlCommand) {
    // A missing or non-string url becomes an empty string, so indexing and conversion cannot
    // throw; is_openable_url then judges it like any other.
    const std::string url = args.is_object() && args.contains("url") && args["url"].is_string()
                                ? args["url"].get<std::string>()
                                : std::string();
    // Checked before anything is queued, so a refused address never reaches the desktop.
    if (!is_openable_url(url)) co_return rejected(fmt::format("URL not allowed: {}", url));
    call = [&host, url] { return host.open_url(url); };
  }
  // `call` is still empty when no name matched, which leads to the rejection below.
  if (call) co_return co_await run_blocking_outcome(host.pool, std::move(call));
  co_return rejected(fmt::format("Unknown command: {}", name));
}

}  // namespace app_lib
