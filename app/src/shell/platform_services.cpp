// The shell's platform services from the OS-service installer, the tray and the updater. They run
// on a small runtime of their own: the seam's blocking calls come from the shell's blocking pool
// and wait here for the installer's tasks, so no io thread ever waits on itself.
#include "shell/platform_services.hpp"

#include <glib.h>

#include <exception>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "service_installer/service_installer.hpp"
#include "shell/app_config.hpp"
#include "shell/app_icon.hpp"
#include "shell/console.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_backend.hpp"
#include "tray/tray_menu.hpp"
#include "updater/check_for_updates.hpp"
#include "downloader/http_client.hpp"
#include "process/spawn_process.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace app_lib {

namespace {

namespace rt = corvane::runtime;
using service_installer::ServiceInstaller;

constexpr const char* kLogTarget = "platform_services";

// One HTTP client serves every probe of the OS service's health (a wait makes up to 20); without
// one, each probe makes its own.
std::shared_ptr<const ServiceInstaller> make_installer(rt::Runtime& runtime) {
  auto http = corvane::downloader::HttpClient::create(runtime.executor());
  return std::make_shared<const ServiceInstaller>(service_installer::InstallerSettings{}, runtime.blocking_pool(),
                                                  http ? *http : nullptr);
}

// Shared by the callables of PlatformServices, which each hold a shared_ptr to it, so the runtime
// lives as long as the last of them. The member order matters: the installer is built from the
// runtime, and is released before it.
struct ServicesState {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2, .blocking_threads = 4}};
  std::shared_ptr<const ServiceInstaller> installer = make_installer(runtime);

  // Runs `task` on this runtime and waits for its value. Only for threads outside this runtime.
  template <class T>
  tl::expected<T, std::string> block_on(boost::asio::awaitable<T> task) {
    // An exception thrown by the task travels through the future and comes out of get(); here it
    // becomes the error text. Called from one of this runtime's own io threads, get() would hold a
    // thread the task may need.
    try {
      return boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(task),
                                   boost::asio::use_future)
          .get();
    } catch (const std::exception& failure) {
      return tl::unexpected(std::string(failure.what()));
    }
  }
};

// The callables keep a reference to `app`, not a copy, so `app` must outlive the handle and
// whatever the handle is passed on to.
service_installer::ApplicationHandle application_handle(const AppHandle& app) {
  service_installer::ApplicationHandle handle;
  handle.emit = [&app](const std::string& name, const std::string& json_payload) {
    app.emit(name, json_payload);
    // Reports success regardless; the outcome of the emit is not looked at.
    return true;
  };
  handle.resource_dir = [&app]() -> service_installer::Answer<std::filesystem::path> { return app.resource_dir(); };
  return handle;
}

// Translates the updater's dialog into the shell's own type. A kind that matches no case keeps the
// Info default, and buttons other than yes_no become a single Ok.
DialogRequest dialog_request(const updater::MessageDialog& dialog) {
  DialogRequest request;
  switch (dialog.kind) {
    case updater::DialogKind::info: request.kind = DialogKind::Info; break;
    case updater::DialogKind::warning: request.kind = DialogKind::Warning; break;
    case updater::DialogKind::error: request.kind = DialogKind::Error; break;
  }
  request.buttons = dialog.buttons == updater::DialogButtons::yes_no ? DialogButtons::YesNo : DialogButtons::Ok;
  request.title = dialog.title;
  request.message = dialog.message;
  return request;
}

// Blocks until the user answers, so it must not run on the main thread that shows the dialog.
updater::ShowDialog show_dialog(const AppHandle& app) {
  return [&app](const updater::MessageDialog& dialog) {
    // Owning the default context means this thread is running the main loop; waiting below would
    // then stop the loop that has to deliver the answer. The request is logged and counts as
    // declined.
    if (g_main_context_is_owner(nullptr)) {
      corvane::log::error(kLogTarget, "A dialog was asked for on the main thread", {{"title", dialog.title}});
      return false;
    }
    const DialogAnswer answer = app.ask(dialog_request(dialog)).get();
    // Yes and Ok both count as agreement, since one callable serves questions and plain notices;
    // No and Closed give false.
    return answer == DialogAnswer::Yes || answer == DialogAnswer::Ok;
  };
}

// Builds the updater from the build's configuration and the place of the running program. Both the
// feed and the key are required; a missing one gives an error before anything is looked up.
tl::expected<updater::Updater, std::string> configured_updater() {
  const AppConfig& config = app_config();
  if (config.update_endpoint.empty() || config.update_pubkey.empty()) {
    return tl::unexpected(std::string("this build has no update feed or key"));
  }
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return tl::unexpected(std::string("the running executable cannot be found"));
  updater::UpdaterSettings settings;
  settings.feed_url_template = std::string(config.update_endpoint);
  settings.public_key = std::string(config.update_pubkey);
  settings.current_version = std::string(config.version);
  // The link's target is split in two: "/opt/demo/shell" gives the directory "/opt/demo" and the
  // name "shell".
  settings.install_dir = executable.parent_path();
  settings.executable_name = executable.filename().string();
  return updater::Updater::create(std::move(settings));
}

// Starts the check on the services' runtime and returns without waiting for it. The host's
// callables refer to `app`, which therefore has to outlive the check, not just this call.
void start_check(ServicesState& state, const AppHandle& app, bool interactive) {
  updater::UpdateCheckHost host;
  host.pool = &state.runtime.blocking_pool();
  // The same condition that configured_updater tests, so the flag and the updater agree on whether
  // updates are available to this build.
  host.updates_configured = !app_config().update_endpoint.empty() && !app_config().update_pubkey.empty();
  host.obtain_updater = configured_updater;
  host.show_dialog = show_dialog(app);
  host.emit = application_handle(app).emit;
  host.app_version = std::string(app_config().version);
  host.before_restart = [&app] { app.prepare_restart(); };
  // The spawned process is taken but not used; this process ends at once with status 0.
  host.exit_application = [](corvane::process::SpawnedProcess) { end_process(0); };
  rt::spawn(state.runtime.executor(), updater::check_for_updates(std::move(host), interactive),
            interactive ? "update check" : "silent update check");
}

// The shell started again as it was started, in a session of its own; then this process ends.
void restart_shell() {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) {
    print_error_line("Failed to restart the application: the running executable cannot be found");
    return;
  }
  corvane::process::SpawnRequest request;
  request.program = executable;
  request.arguments.push_back(executable.string());
  request.environment = corvane::process::environment_with({});
  // Standard output and standard error are listed under their own numbers, 1 and 2.
  request.descriptors = {{1, 1}, {2, 2}};
  request.new_session = true;
  auto spawned = corvane::process::spawn_process(request);
  // When the new process cannot be started, this one keeps running; end_process is reached only
  // after a successful spawn.
  if (!spawned) {
    print_error_line(fmt::format("Failed to restart the application: {}", spawned.error().to_string()));
    return;
  }
  end_process(0);
}

// What the tray keeps alive: its actions and, when there is a session bus, the icon with the form
// of the menu it shows.
struct Tray {
  std::shared_ptr<tray::TrayActions> actions;
  std::unique_ptr<tray::TrayBackend> backend;
  // Compared by show_mode to skip rebuilding a menu that is already on display.
  tray::MenuForm shown = tray::MenuForm::embedded;
};

// Only External has a form of its own; any other mode shows the embedded menu.
tray::MenuForm menu_form(service_mode::ServiceMode mode) {
  return mode == service_mode::ServiceMode::External ? tray::MenuForm::external : tray::MenuForm::embedded;
}

}  // namespace

// Fills the record with callables around one shared state. Those that go through block_on hold the
// calling thread until the installer's task is done, while uninstall, start and stop call the
// installer directly. The tray and the update check get their work done through callbacks and
// spawned tasks.
PlatformServices make_platform_services() {
  auto state = std::make_shared<ServicesState>();
  PlatformServices services;
  services.is_service_installed = [state] {
    // Two layers of result: the outer error is an exception caught by block_on, the inner value is
    // the installer's own answer or error. The callers see a single layer, here and in the two
    // callables below that unwrap the same way.
    auto answer = state->block_on(state->installer->is_service_installed());
    if (!answer) return tl::expected<bool, std::string>(tl::unexpected(std::move(answer.error())));
    return std::move(*answer);
  };
  // A probe that throws counts as unhealthy.
  services.is_daemon_healthy = [state] { return state->block_on(state->installer->is_daemon_healthy()).value_or(false); };
  services.wait_for_daemon_healthy = [state](const AppHandle* app) -> ServiceOutcome {
    // Kept in a local so that the pointer given to the task stays valid; block_on returns only
    // once the task has finished. Without an `app`, the installer gets null.
    std::optional<service_installer::ApplicationHandle> handle;
    if (app) handle = application_handle(*app);
    auto done = state->block_on(state->installer->wait_for_daemon_healthy(handle ? &*handle : nullptr));
    if (!done) return tl::unexpected(std::move(done.error()));
    return std::move(*done);
  };
  services.setup_daemon_service = [state](const AppHandle& app) -> ServiceOutcome {
    const service_installer::ApplicationHandle handle = application_handle(app);
    auto done = state->block_on(state->installer->setup_daemon_service_internal(handle));
    if (!done) return tl::unexpected(std::move(done.error()));
    return std::move(*done);
  };
  services.uninstall_daemon_service = [state] { return state->installer->uninstall_daemon_service(); };
  services.start_daemon_service = [state] { return state->installer->start_daemon_service(); };
  services.stop_daemon_service = [state] { return state->installer->stop_daemon_service(); };

  services.create_tray = [state](service_mode::ServiceMode mode,
                                 const AppHandle& app) -> tl::expected<ShellTray, std::string> {
    tray::TrayHost host;
    host.pool = &state->runtime.blocking_pool();
    host.show_dialog = show_dialog(app);
    host.app = application_handle(app);
    // The window may only be touched on the main thread, so the call is handed over rather than
    // made in place.
    host.show_main_window = [&app] { app.post_to_main([&app] { app.present_main_window(); }); };
    // A check chosen by the user is interactive; the one from start_update_check below passes
    // false.
    host.check_for_updates = [state, &app] { start_check(*state, app, true); };
    host.stop_embedded_engine = [&app] { app.prepare_restart(); };
    host.restart_application = restart_shell;
    auto tray = std::make_shared<Tray>();
    tray->shown = menu_form(mode);
    // The host is moved away here, so its fields must be filled in before this line.
    tray->actions = std::make_shared<tray::TrayActions>(state->runtime.executor(), state->installer, std::move(host));
    // The backend's callbacks hold the actions weakly: an event that arrives after the tray is
    // gone finds nothing to lock and is ignored, and the callbacks do not keep the actions alive.
    std::weak_ptr<tray::TrayActions> actions = tray->actions;
    const std::filesystem::path icon_theme = app_icon_theme_dir(app.resource_dir());
    tray::TrayBackend::Settings settings;
    settings.application_id = std::string(app_config().identifier);
    settings.title = std::string(app_config().product_name);
    // The icon is given both by name with its theme directory and as pixmaps loaded from the files
    // for five sizes, 16 to 48.
    settings.icon = {std::string(kAppIconName), icon_theme,
                     tray::load_icon_pixmaps(app_icon_files(icon_theme, {16, 22, 24, 32, 48}))};
    settings.on_item = [actions](const std::string& id) {
      // Quit ends the application at once, without the graceful shutdown.
      if (id == tray::kQuitItemId) end_process(0);
      if (auto live = actions.lock()) (void)live->handle_tray_menu_event(id);
    };
    settings.on_icon_event = [actions](const tray::TrayIconEvent& event) {
      if (auto live = actions.lock()) live->handle_tray_icon_event(event);
    };
    // The menu is built from the mode known now; show_mode may replace it later.
    tray->backend = tray::TrayBackend::create(std::move(settings), tray::build_tray_menu(tray->shown));
    // The menu handler runs whatever item is chosen; only what the menu offers follows the mode.
    auto show_mode = [weak = std::weak_ptr<Tray>(tray)](service_mode::ServiceMode decided) {
      const auto live = weak.lock();
      // Nothing happens when the tray is gone, has no backend, or already shows the right form. A
      // tray built as embedded returns here when embedded is decided, and goes on to swap its menu
      // when External is.
      if (!live || !live->backend || live->shown == menu_form(decided)) return;
      live->shown = menu_form(decided);
      live->backend->set_menu(tray::build_tray_menu(live->shown));
    };
    // Tray is local to this source, so it leaves as shared_ptr<void>, which still runs Tray's
    // destructor. That pointer is the owner; show_mode holds only a weak one, so keeping the
    // function does not keep the tray.
    return ShellTray{std::shared_ptr<void>(std::move(tray)), std::move(show_mode)};
  };
  services.start_update_check = [state](const AppHandle& app) { start_check(*state, app, false); };
  return services;
}

}  // namespace app_lib
