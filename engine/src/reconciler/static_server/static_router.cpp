/*
 * Assembles the request router of a static server from its settings: the routes first, then the
 * layers that wrap them.
 */
#include "reconciler/static_server/static_router.hpp"

#include "http/compression_layer.hpp"
#include "http/set_header_layer.hpp"
#include "reconciler/static_server/directory_service.hpp"
#include "reconciler/static_server/mount_prefix.hpp"
#include "reconciler/static_server/runtime_config_handler.hpp"
#include "reconciler/static_server/spa_handler.hpp"

namespace corvane::reconciler::static_server {

std::shared_ptr<const http::Router> build_static_router(const StaticServerSettings& settings,
                                                        std::shared_ptr<const ContentRoot> root,
                                                        runtime::BlockingPool& blocking_pool) {
  auto router = std::make_shared<http::Router>();
  if (!settings.runtime_config.empty()) {
    router->route("/config.json", "GET", RuntimeConfigHandler(settings.runtime_config));
  }
  http::Handler content;
  if (settings.spa_mode) {
    content = SpaHandler(std::move(root), blocking_pool);
  } else {
    content = DirectoryService(std::move(root));
  }
  const std::string prefix = mount_prefix(settings.root_path);
  if (prefix == "/") {
    // As the fallback, the content gets what no route matched, so the /config.json route wins over
    // a file of that name in the folder.
    router->fallback(std::move(content));
  } else {
    router->nest(prefix, std::move(content));
  }
  router->layer(http::compression_layer());
  // Set only where a response has no Cache-Control yet, so a handler can choose its own value.
  router->layer(http::set_header_if_absent("Cache-Control", std::string(kCacheControl)));
  return router;
}

}  // namespace corvane::reconciler::static_server
