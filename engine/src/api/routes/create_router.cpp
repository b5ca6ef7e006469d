/*
 * Builds the route table in one call: each entry pairs a path and a method with a handler, and the
 * finished router is returned by value. Handlers that need the shared state are plain functions,
 * which bind wraps in a closure holding that state; the two documentation routes get handlers made
 * from the API document instead. Origin, key and time-out checks are not made here but by the
 * layers the server adds to the returned router.
 */
#include "api/routes/create_router.hpp"

#include "api/handlers/health/health_probes.hpp"
#include "api/handlers/manifest/manifest_handlers.hpp"
#include "api/handlers/orchestrator_control/orchestrator_control.hpp"
#include "api/handlers/orchestrator_control/orchestrator_status.hpp"
#include "api/handlers/service_control/service_health_check.hpp"
#include "api/handlers/service_control/service_listing.hpp"
#include "api/handlers/service_control/service_logs.hpp"
#include "api/handlers/service_control/service_operation.hpp"
#include "api/handlers/service_overrides/service_overrides_handlers.hpp"
#include "api/openapi/api_doc.hpp"
#include "api/openapi/document_routes.hpp"

namespace corvane::api::routes {

using handlers::ApiState;

namespace {

using RouteHandler = boost::asio::awaitable<http::Response> (*)(ApiState, http::Request&);

// Each request gets its own copy of the state.
http::Handler bind(const ApiState& state, RouteHandler handler) {
  // The lambda is no coroutine itself, it only creates one: the state is passed by value, so the
  // coroutine's frame does not point into this closure. The request is passed by reference and
  // must stay alive until the returned awaitable has finished.
  return [state, handler](http::Request& request) { return handler(state, request); };
}

}  // namespace

http::Router create_router(ApiState state) {
  namespace control = handlers::service_control;
  namespace engine = handlers::orchestrator_control;
  namespace manifests = handlers::manifest;
  namespace overrides = handlers::service_overrides;

  // Bodies over the limit reach the extractors, whose refusals differ per route.
  const http::RouteOptions with_body{api_body_limit, true};

  http::Router router;
  router.route("/livez", "GET", bind(state, handlers::health::livez));
  router.route("/readyz", "GET", bind(state, handlers::health::readyz));
  // Built once while the table is made, not per request, and given to both documentation routes so
  // that they describe the same API.
  const document::Value document = openapi::ApiDoc::openapi();
  router.route("/api/docs", "GET", openapi::docs_page_handler(document));
  router.route("/api/openapi.json", "GET", openapi::openapi_json_handler(document));
  router.route("/api/manifest", "GET", bind(state, manifests::get_manifest));
  // Four POST routes carry with_body (10 * 1024 * 1024 = 10485760 bytes): this one, file, url and
  // overrides. The other POST routes keep the router's default options, so a handler that starts
  // to collect a body needs with_body added to its entry.
  router.route("/api/manifest", "POST", bind(state, manifests::set_manifest), with_body);
  router.route("/api/manifest/history", "GET", bind(state, manifests::list_manifests));
  router.route("/api/manifest/file", "POST", bind(state, manifests::set_manifest_from_file), with_body);
  router.route("/api/manifest/url", "POST", bind(state, manifests::set_manifest_from_url), with_body);
  router.route("/api/manifest/refresh", "POST", bind(state, manifests::refresh_manifest));
  // A GET of this path also fits the pattern /api/services/:name below. The literal path is
  // registered ahead of it, which holds even if the first match wins.
  router.route("/api/services/overrides", "GET", bind(state, overrides::get_service_overrides));
  router.route("/api/services/overrides", "POST", bind(state, overrides::set_service_overrides), with_body);
  // The CORS preflight answer names GET, POST and DELETE, the methods used in this table. A route
  // with another method, such as PUT, must be added there too or browsers will refuse it across
  // origins.
  router.route("/api/services/overrides", "DELETE", bind(state, overrides::clear_service_overrides));
  router.route("/api/services", "GET", bind(state, control::list_services));
  router.route("/api/services/:name", "GET", bind(state, control::get_service));
  router.route("/api/services/:name/start", "POST", bind(state, control::start_service));
  router.route("/api/services/:name/stop", "POST", bind(state, control::stop_service));
  router.route("/api/services/:name/restart", "POST", bind(state, control::restart_service));
  router.route("/api/services/:name/healthcheck", "POST", bind(state, control::check_service_health));
  router.route("/api/services/:name/logs", "GET", bind(state, control::list_service_logs));
  router.route("/api/orchestrator/status", "GET", bind(state, engine::get_orchestrator_status));
  router.route("/api/orchestrator/start", "POST", bind(state, engine::start_orchestrator));
  router.route("/api/orchestrator/stop", "POST", bind(state, engine::stop_orchestrator));
  router.route("/api/orchestrator/restart", "POST", bind(state, engine::restart_orchestrator));
  router.route("/api/orchestrator/reset_database", "POST", bind(state, engine::reset_database));
  router.route("/api/orchestrator/reset_cache", "POST", bind(state, engine::reset_cache));
  router.route("/api/orchestrator/reset_data", "POST", bind(state, engine::reset_data));
  return router;
}

}  // namespace corvane::api::routes
