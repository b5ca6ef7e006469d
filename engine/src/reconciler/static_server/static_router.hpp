#pragma once
// The router of one static server: /config.json when there is a runtime configuration, the
// content under its mount prefix (the directory service, or the single-page handler), and the
// compression and Cache-Control layers over all of it.

#include <memory>

#include "http/router.hpp"
#include "reconciler/static_server/content_root.hpp"
#include "reconciler/static_server/static_server_settings.hpp"
#include "runtime/blocking_pool.hpp"

namespace corvane::reconciler::static_server {

std::shared_ptr<const http::Router> build_static_router(const StaticServerSettings& settings,
                                                        std::shared_ptr<const ContentRoot> root,
                                                        runtime::BlockingPool& blocking_pool);

}  // namespace corvane::reconciler::static_server
