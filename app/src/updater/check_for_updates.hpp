#pragma once
// The application's update check: silent at start-up (only an available update is shown), or
// interactive from the tray (also "no update" and a failed check). Every outcome is printed or
// shown; nothing is returned.

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "updater/message_dialog.hpp"
#include "updater/updater.hpp"
#include "runtime/blocking_pool.hpp"

namespace app_lib::updater {

struct UpdateCheckHost {
  corvane::runtime::BlockingPool* pool = nullptr;
  // False for a build that names no update feed or key: the interactive check says so in a dialog,
  // the silent one ends without a word.
  bool updates_configured = true;
  // The updater built from the configuration; an error ends the check silently.
  std::function<tl::expected<Updater, std::string>()> obtain_updater;
  ShowDialog show_dialog;
  // Sends a JSON payload to every webview; a failed send is ignored.
  std::function<bool(const std::string& name, const std::string& json_payload)> emit;
  // Whole lines, line feed included; default: standard output and standard error.
  std::function<void(std::string_view)> print_out;
  std::function<void(std::string_view)> print_error;
  // The running version shown in "No Updates Available".
  std::string app_version;
  // Runs, blocking, before the installed application is started again: whatever holds what the new
  // process needs (ports, the single-instance socket) lets go of it here.
  std::function<void()> before_restart;
  // Runs once the installed application was started again, with that process: ends this one.
  std::function<void(corvane::process::SpawnedProcess)> exit_application;
};

// The updater from the build settings, or why there is none.
tl::expected<Updater, std::string> updater_from_build();

boost::asio::awaitable<void> check_for_updates(UpdateCheckHost host, bool interactive);

}  // namespace app_lib::updater
