/*
 * Writes the configuration map as a JSON object for each request, with every value as a string.
 */
#include "reconciler/static_server/runtime_config_handler.hpp"

#include "document/json_writer.hpp"

namespace corvane::reconciler::static_server {

boost::asio::awaitable<http::Response> RuntimeConfigHandler::operator()(http::Request&) const {
  document::JsonWriter json;
  json.begin_object();
  // The map iterates in key order, so the output order is stable.
  for (const auto& [key, value] : *config_) json.key(key).string(value);
  json.end_object();
  co_return http::Response::text(200, "application/json", json.take());
}

}  // namespace corvane::reconciler::static_server
