#pragma once
// The one application object: the runtime shared with the embedded engine, the state slots, the
// window with its web view, the single-instance socket and the platform services. It lives until
// the process ends (the process ends by _exit, never by destroying it).

#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include <boost/asio/signal_set.hpp>

#include "shell/app_handle.hpp"
#include "shell/instance_socket.hpp"
#include "shell/platform_services.hpp"
#include "shell/shell_commands.hpp"
#include "shell/state_slots.hpp"
#include "shell/web_view.hpp"
#include "runtime/runtime.hpp"

namespace app_lib {

struct AppContext;

class ShellApp final : public AppHandle {
 public:
  ShellApp(const AppContext& context, std::optional<InstanceSocket> instance, PlatformServices services);
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  // Main thread: creates the window `main`, then runs the set-up step. An error is fatal.
  tl::expected<void, std::string> start();

  void emit(std::string_view event, std::string_view payload_json) const override;
  std::future<DialogAnswer> ask(DialogRequest request) const override;
  void post_to_main(std::function<void()> work) const override;
  std::filesystem::path resource_dir() const override;
  void present_main_window() const override;
  void prepare_restart() const override;

 private:
  void create_window();
  void on_close_request();
  void on_mode_decided(service_mode::ServiceMode mode);
  void invoke(std::string request_json, std::function<void(std::string)> reply);
  static gboolean on_instance_launch(gint fd, GIOCondition condition, gpointer self);

  const AppContext& context_;
  mutable std::optional<InstanceSocket> instance_;
  mutable guint instance_watch_ = 0;
  PlatformServices services_;
  mutable corvane::runtime::Runtime runtime_;
  boost::asio::signal_set signals_;
  StateSlots slots_;
  CommandHost commands_;
  std::unique_ptr<WebView> web_view_;
  GtkWindow* window_ = nullptr;
  std::function<void()> close_request_;
  ShellTray tray_;
};

}  // namespace app_lib
