#pragma once
// Maps a request to its handler by path and method, before the request's body is read, so that
// the chosen route decides how much body it takes. Built once, then shared read-only by every
// connection.
//
// Order of matching: routes (exact paths, ":name" segments bind one segment; a literal segment
// beats a parameter), then nested services (a prefix; the service sees the rest of the path),
// then the fallback, else 404 with an empty body. A path whose route lacks the method gets 405
// with Allow. Every answer, the router's own 404 and 405 included, passes the layers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/handler.hpp"

namespace corvane::http {

struct RouteOptions {
  // The most body bytes the route collects into Request::body; a longer body is answered 413.
  // Without a limit the body is read and dropped: the handler never sees it.
  std::optional<std::size_t> body_limit;
  // A body over the limit reaches the handler unread, with Request::body_too_large set, instead of
  // the server's own 413; the connection closes after the answer, since the rest of the body is
  // never read.
  bool handler_answers_oversized = false;
};

class Router {
 public:
  // What answers one request: chosen from its head alone.
  struct Selection {
    const Handler* handler = nullptr;
    RouteOptions options;
    // The path the handler sees (a nested service's prefix removed) and the bound parameters.
    std::string path;
    std::vector<std::pair<std::string, std::string>> params;
  };

  Router();

  // A GET route also answers HEAD, unless HEAD has a route of its own. Registering a path again
  // adds methods to it.
  void route(std::string_view path, std::string method, Handler handler, RouteOptions options = {});
  // Requests for `prefix` itself and below it; the prefix is taken literally.
  void nest(std::string prefix, Handler service, RouteOptions options = {});
  void fallback(Handler service, RouteOptions options = {});
  // Wraps every answer; the first layer added is the outermost.
  void layer(Layer layer);

  Selection select(std::string_view method, std::string_view path) const;
  // Runs the layers and the selected handler. The request's path and params are set from the selection.
  boost::asio::awaitable<Response> dispatch(const Selection& selection, Request& request) const;

 private:
  struct MethodRoute {
    std::string method;
    Handler handler;
    RouteOptions options;
  };
  struct PathRoute {
    std::vector<std::string> segments;  // ":name" binds a segment
    std::vector<MethodRoute> methods;
    Handler method_not_allowed;
  };
  struct NestedService {
    std::string prefix;
    Handler service;
    RouteOptions options;
  };

  const PathRoute* match(std::string_view path, std::vector<std::pair<std::string, std::string>>& params) const;

  std::vector<PathRoute> routes_;
  std::vector<NestedService> nested_;
  std::optional<Handler> fallback_;
  RouteOptions fallback_options_;
  Handler not_found_;
  std::vector<Layer> layers_;
};

}  // namespace corvane::http
