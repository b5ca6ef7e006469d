#pragma once
// What the shell offers the code that works for it (commands, the installer, the tray, the
// updater): events to the page, dialogs, the main thread, the resource directory and the window.
// Every member may be called from any thread unless it says otherwise.

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "shell/dialog_request.hpp"

namespace app_lib {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends `payload_json` (JSON text) as the payload of `event` to the page. A name outside
  // letters, digits, "-", "/", ":" and "_", or a page that is not there, drops the event.
  virtual void emit(std::string_view event, std::string_view payload_json) const = 0;
  // The same with a text as a JSON string.
  void emit_text(std::string_view event, std::string_view text) const;

  // Shows the dialog on the main thread; the future is answered when the user closes it.
  virtual std::future<DialogAnswer> ask(DialogRequest request) const = 0;
  virtual void post_to_main(std::function<void()> work) const = 0;
  // <executable>/../lib/corvane, absolute.
  virtual std::filesystem::path resource_dir() const = 0;
  // Shows, focuses and unminimises the window `main`.
  virtual void present_main_window() const = 0;
  // Before the shell restarts itself (after an update or an install from the tray): stops the
  // embedded engine and its API server and releases the single-instance socket. Blocking.
  virtual void prepare_restart() const = 0;
};

}  // namespace app_lib
