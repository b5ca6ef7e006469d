/*
 * Parses the origin list, then adds the layers to the router in a fixed order, three of them
 * depending on the configuration. The order of the calls is part of the behaviour: the
 * cross-origin policy answers preflights before the key check, and the cross-site guard refuses
 * foreign requests before it as well.
 */
#include "api/server/api_layers.hpp"

#include <memory>

#include "api/auth/auth_middleware.hpp"
#include "api/server/allowed_origins.hpp"
#include "api/server/cors_layer.hpp"
#include "api/server/cross_site_guard.hpp"
#include "api/server/host_check_layer.hpp"
#include "api/server/request_trace_layer.hpp"
#include "api/server/timeout_layer.hpp"

namespace corvane::api::server {

Result<void> add_api_layers(http::Router& router, const ApiServerConfig& config, const ApiServerLimits& limits) {
  Result<AllowedOrigins> allowed = AllowedOrigins::from_config(config.cors_origins);
  if (!allowed) return fail(allowed.error());
  // One immutable list is shared by the policy and the guard, so the two cannot disagree about an
  // origin.
  const auto origins = std::make_shared<const AllowedOrigins>(std::move(*allowed));

  // The Host check first: a preflight (OPTIONS, which the CORS layer answers) passes it too.
  if (config.bind_address.address().is_loopback()) router.layer(host_check_layer());
  router.layer(cors_layer(origins));
  if (config.trace_requests) router.layer(request_trace_layer());
  router.layer(cross_site_guard(origins));
  if (config.api_key) router.layer(auth::auth_middleware(*config.api_key));
  // Added last, so the clock covers the route's work and not the layers around it.
  router.layer(timeout_layer(limits.request_timeout));
  return {};
}

}  // namespace corvane::api::server
