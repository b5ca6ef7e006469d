#pragma once
// The commands the page may invoke through the bridge: the five OS-service commands and the URL
// opener. Every other name is refused as an unknown command.

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "shell/app_handle.hpp"
#include "shell/platform_services.hpp"
#include "runtime/blocking_pool.hpp"

namespace app_lib {

inline constexpr std::string_view kOpenUrlCommand = "plugin:opener|open_url";

// `value_json` is the result as JSON text when `ok`; otherwise `error` is the rejection's text.
struct CommandReply {
  bool ok = false;
  std::string value_json = "null";
  std::string error;

  // {"ok":true,"value":...} or {"ok":false,"error":"..."}: what the bridge hands back to the page.
  std::string to_json() const;
};

struct CommandHost {
  const AppHandle& app;
  const PlatformServices& services;
  corvane::runtime::BlockingPool& pool;
  // Hands an http(s) address to the desktop's browser.
  std::function<ServiceOutcome(const std::string& url)> open_url;
};

// `request_json` is the bridge's message: {"cmd": NAME, "args": {...}}.
boost::asio::awaitable<CommandReply> run_shell_command(const CommandHost& host, std::string request_json);

}  // namespace app_lib
