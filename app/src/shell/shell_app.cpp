/*
 * Joins the GTK main thread to the coroutine runtime. start() builds the window, then spawns the
 * start-up and signal tasks on the runtime's executor; a close request and each page command
 * become further tasks there. Those tasks reach the window, web view and tray through post_to_main
 * and share results through the state slots, whose copies refer to the same values. A page request
 * goes from the web view to invoke, through run_shell_command, and back to the main thread as a
 * JSON reply.
 */
#include "shell/shell_app.hpp"

#include <signal.h>

#include <glib-unix.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "shell/app_context.hpp"
#include "shell/app_icon.hpp"
#include "shell/console.hpp"
#include "shell/event_name.hpp"
#include "shell/exit_confirmation.hpp"
#include "shell/main_thread.hpp"
#include "shell/native_dialog.hpp"
#include "shell/signal_task.hpp"
#include "shell/window_focus.hpp"
#include "shell/startup_task.hpp"
#include "runtime/spawn.hpp"

namespace app_lib {

namespace {

using corvane::runtime::spawn;

// `self` is the address of ShellApp's close_request_, so that member must stay where it is while
// the window lives.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<std::function<void()>*>(self)->operator()();
  return TRUE;  // the window stays; the confirmation decides
}

// Called on the blocking pool by the URL command. An empty outcome means the launch was accepted;
// otherwise GLib's message is copied out before the error is freed.
ServiceOutcome open_in_browser(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  return tl::unexpected(std::string(error ? error->message : "cannot open the address"));
}

}  // namespace

// Members are built in declaration order: signals_ needs runtime_, and commands_ keeps references
// to this object, services_ and the blocking pool. `context` is kept by reference and must outlive
// the application object.
ShellApp::ShellApp(const AppContext& context, std::optional<InstanceSocket> instance, PlatformServices services)
    : context_(context),
      instance_(std::move(instance)),
      services_(std::move(services)),
      signals_(runtime_.executor()),
      commands_{*this, services_, runtime_.blocking_pool(), open_in_browser} {}

tl::expected<void, std::string> ShellApp::start() {
  // The window and web view come first because the tasks spawned below emit events, and emit's
  // posted work dereferences web_view_.
  create_window();

  StartupTask startup{runtime_, *this, services_, slots_,
                      [this](service_mode::ServiceMode mode) { on_mode_decided(mode); }};
  spawn(runtime_.executor(), run_startup_task(std::move(startup)), "start-up");
  // Added before the waiting task is spawned: a signal set queues a signal that arrives before the
  // wait, so one sent in between is not lost.
  signals_.add(SIGINT);
  signals_.add(SIGTERM);
  spawn(runtime_.executor(), run_signal_task(signals_, slots_.engine, slots_.api_shutdown), "signals");

  // Built now with the mode the slot starts with; it follows the decided mode (on_mode_decided).
  auto tray = services_.create_tray(slots_.mode.copy(), *this);
  if (!tray) return tl::unexpected(fmt::format("failed to build the tray: {}", tray.error()));
  tray_ = std::move(*tray);
  services_.start_update_check(*this);
  return {};
}

void ShellApp::create_window() {
  const WindowConfig& config = context_.config->window;
  // The main window and every dialog after it carry the application's icon.
  set_default_window_icon(app_icon_theme_dir(context_.resource_dir));
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), std::string(config.label).c_str());
  gtk_window_set_title(window_, std::string(config.title).c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry minimum{};
  // Only the two minimum fields are set; GDK_HINT_MIN_SIZE tells GTK to read no others.
  minimum.min_width = config.min_width;
  minimum.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  web_view_ = std::make_unique<WebView>(WebViewHooks{
      context_.assets, [this](std::string request, std::function<void(std::string)> reply) {
        invoke(std::move(request), std::move(reply));
      }});
  gtk_container_add(GTK_CONTAINER(window_), web_view_->widget());

  // Filled before its address goes to the signal, since on_delete_event calls through that
  // address.
  close_request_ = [this] { on_close_request(); };
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), &close_request_);
  // A GLib source id is never 0, so 0 in instance_watch_ means that there is no watch to remove.
  if (instance_) instance_watch_ = g_unix_fd_add(instance_->fd(), G_IO_IN, on_instance_launch, this);
  gtk_widget_show_all(GTK_WIDGET(window_));
  web_view_->load_ui(slots_.mode.copy(), context_.config->default_manifest_url);
}

void ShellApp::on_close_request() {
  // Only spawns the question: waiting for an answer inside the delete-event handler would stop the
  // main loop that has to show the dialog.
  spawn(runtime_.executor(), run_exit_confirmation(*this, runtime_.blocking_pool(), slots_), "exit confirmation");
}

// The page is loaded at once with the mode the slot starts with, so that the web process starts
// while the engine does; only an external engine, which the page addresses on another port, needs
// the page again with its mode. The tray, built with the same initial mode, shows the decided one.
void ShellApp::on_mode_decided(service_mode::ServiceMode mode) {
  // The start-up task calls this from the runtime, so the tray and web view changes are posted to
  // the thread that owns them.
  post_to_main([this, mode] {
    if (tray_.show_mode) tray_.show_mode(mode);
    if (mode == service_mode::ServiceMode::External) {
      web_view_->load_ui(mode, context_.config->default_manifest_url);
    }
  });
}

void ShellApp::invoke(std::string request_json, std::function<void(std::string)> reply) {
  // The lambda captures nothing on purpose. It is destroyed when invoke returns, while the
  // coroutine goes on; parameters are kept in the coroutine's frame, but captures would be gone.
  auto answer = [](const CommandHost& commands, std::string request,
                   std::function<void(std::string)> reply) -> boost::asio::awaitable<void> {
    const CommandReply outcome = co_await run_shell_command(commands, std::move(request));
    // The reply calls into WebKit, so it runs on the main thread; the JSON text is built
    // beforehand.
    app_lib::post_to_main([reply = std::move(reply), json = outcome.to_json()] { reply(json); });
  };
  spawn(runtime_.executor(), answer(commands_, std::move(request_json), std::move(reply)), "shell command");
}

gboolean ShellApp::on_instance_launch(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<ShellApp*>(data);
  // prepare_restart empties instance_; a callback that still arrives then removes its own source.
  if (!self->instance_) return G_SOURCE_REMOVE;
  if (self->instance_->accept_launch()) self->present_main_window();
  return G_SOURCE_CONTINUE;
}

// Invalid names are dropped without a report. Both views are copied into strings because the
// posted work can run after the caller's text is gone.
void ShellApp::emit(std::string_view event, std::string_view payload_json) const {
  if (!is_valid_event_name(event)) return;
  post_to_main([this, name = std::string(event), payload = std::string(payload_json)] {
    web_view_->deliver_event(name, payload);
  });
}

std::future<DialogAnswer> ShellApp::ask(DialogRequest request) const {
  // A promise can only be moved, but std::function needs a copyable closure, so the closure holds
  // a shared pointer. Wait on the future away from the main thread, which must be free to show the
  // dialog.
  auto promise = std::make_shared<std::promise<DialogAnswer>>();
  std::future<DialogAnswer> answer = promise->get_future();
  post_to_main([this, request = std::move(request), promise] { show_native_dialog(window_, request, std::move(*promise)); });
  return answer;
}

// The qualifier matters: without it the name would find this member and recurse without end.
void ShellApp::post_to_main(std::function<void()> work) const { app_lib::post_to_main(std::move(work)); }

std::filesystem::path ShellApp::resource_dir() const { return context_.resource_dir; }

void ShellApp::present_main_window() const { present_window(window_); }

// Stops the engine, signals the API server, then gives up the instance socket, in that order. It
// blocks the caller until the engine's stop finishes, so it should not be called from a runtime
// worker that the stop may need.
void ShellApp::prepare_restart() const {
  if (const auto engine = slots_.engine.copy()) {
    const corvane::Result<void> stopped =
        boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), engine->stop(), boost::asio::use_future)
            .get();
    // A failed stop is only printed; the restart still goes ahead.
    if (!stopped) print_error_line(fmt::format("Error stopping orchestrator: {}", stopped.error().to_string()));
  }
  if (auto shutdown = slots_.api_shutdown.take()) shutdown->set();
  // Closed before the new process starts, or that process would find this one and end.
  auto release_instance = [this] {
    // The watch goes before the socket, so the main loop never polls a closed descriptor.
    // Resetting the id to 0 makes a second call harmless.
    if (instance_watch_ != 0) g_source_remove(std::exchange(instance_watch_, 0u));
    instance_.reset();
  };
  // The thread that runs the main loop releases directly; posting the work and waiting for it
  // would make that thread wait for itself.
  if (g_main_context_is_owner(nullptr)) {
    release_instance();
    return;
  }
  std::promise<void> released;
  std::future<void> done = released.get_future();
  // Capturing locals by reference works because done.wait() keeps this frame alive until the
  // posted work has set the promise.
  post_to_main([&release_instance, &released] {
    release_instance();
    released.set_value();
  });
  done.wait();
}

}  // namespace app_lib
