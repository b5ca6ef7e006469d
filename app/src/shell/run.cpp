#include "shell/run.hpp"

#include <pthread.h>
#include <signal.h>

#include <gtk/gtk.h>

#include <optional>

#include <fmt/format.h>

#include "log/log.hpp"
#include "shell/app_context.hpp"
#include "shell/console.hpp"
#include "shell/instance_socket.hpp"
#include "shell/shell_app.hpp"

namespace app_lib {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextBuild {
  tl::expected<AppContext, std::string> context = tl::unexpected(std::string("not built"));
};

void* build_context(void* data) {
  static_cast<ContextBuild*>(data)->context = build_app_context();
  return nullptr;
}

// Built on a thread of its own with a large stack, as the context's construction may recurse deeply.
AppContext context_or_exit() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  ContextBuild build;
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &build);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    print_error_line("unable to create thread with 8MiB stack");
    end_process(101);
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!build.context) {
    print_error_line(fmt::format("generated application context failed during creation: {}", build.context.error()));
    end_process(101);
  }
  return std::move(*build.context);
}

}  // namespace

int run() {
  // A page or peer that goes away must not end the shell.
  ::signal(SIGPIPE, SIG_IGN);
  corvane::log::init_from_env();
  static const AppContext context = context_or_exit();

  auto claimed = claim_instance(instance_socket_path(context.config->identifier));
  std::optional<InstanceSocket> instance;
  if (!claimed) {
    print_error_line(fmt::format("⚠️  Single-instance check unavailable: {}", claimed.error()));
  } else if (std::holds_alternative<OtherInstanceNotified>(*claimed)) {
    return 0;
  } else {
    instance.emplace(std::get<InstanceSocket>(std::move(*claimed)));
  }

  if (!gtk_init_check(nullptr, nullptr)) {
    print_error_line("error while running the application: cannot open the display");
    end_process(101);
  }
  // Lives until the process ends; _exit ends it, so it is never destroyed with threads running.
  static std::optional<ShellApp> shell;
  shell.emplace(context, std::move(instance),
                make_platform_services());
  if (auto started = shell->start(); !started) {
    print_error_line(fmt::format("error while running the application: {}", started.error()));
    end_process(101);
  }
  gtk_main();
  end_process(0);
}

}  // namespace app_lib
