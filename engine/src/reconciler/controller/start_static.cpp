#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/controller_log.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "reconciler/static_server/spawn_static_server.hpp"

namespace corvane::reconciler::controller {

namespace {

// Shuts a spawned server down again unless it was handed to the static-server map: a start
// abandoned on its way there must not leave a server nobody can stop.
class UnregisteredServer {
 public:
  explicit UnregisteredServer(runtime::CancellationToken shutdown) : shutdown_(std::move(shutdown)) {}
  UnregisteredServer(const UnregisteredServer&) = delete;
  UnregisteredServer& operator=(const UnregisteredServer&) = delete;
  ~UnregisteredServer() {
    if (!registered_) shutdown_.cancel();
  }
  void registered() { registered_ = true; }

 private:
  runtime::CancellationToken shutdown_;
  bool registered_ = false;
};

}  // namespace

boost::asio::awaitable<Result<StaticInfo>> ServiceController::start_static(const manifest::Service& service) {
  const manifest::StaticConfig* settings = service.config.as_static();
  if (settings == nullptr) co_return fail(CorvaneError::service(service.name, "Not a static service"));

  Result<std::filesystem::path> content = co_await download_and_extract(service);
  if (!content) co_return fail(content.error());

  log::info(log_target, fmt::format("Starting static HTTP server for '{}' on port {} at path '{}'", service.name,
                                    settings->port, settings->root_path));
  static_server::StaticServerSettings server_settings;
  server_settings.service_name = service.name;
  server_settings.content_dir = *content;
  server_settings.root_path = settings->root_path;
  server_settings.runtime_config = settings->runtime_config;
  server_settings.port = settings->port;
  server_settings.spa_mode = settings->spa_mode;
  // Bound before it returns: a port taken since the pre-check fails the start here.
  Result<static_server::RunningStaticServer> server =
      static_server::spawn_static_server(std::move(server_settings), runtime_.executor, runtime_.blocking_pool);
  if (!server) co_return fail(server.error());
  UnregisteredServer guard(server->shutdown);

  StaticServerEntry entry{std::move(server->task), server->shutdown};
  {
    auto write = co_await static_servers_->lock.write();
    auto [slot, inserted] = static_servers_->entries.try_emplace(service.name, std::move(entry));
    if (!inserted) {
      // The replaced server stops as if it had been told to.
      slot->second.shutdown.cancel();
      slot->second = std::move(entry);
    }
  }
  guard.registered();

  log::info(log_target,
            fmt::format("Static service '{}' started successfully on port {}", service.name, settings->port));
  // The bound port: the definition's own, or the one the system chose when it asked for port 0.
  co_return StaticInfo{server->port, *content, settings->root_path, runtime_.clock->now_utc()};
}

}  // namespace corvane::reconciler::controller
