/*
 * Keeps the registered routes, nested services and fallback, and picks one handler per request.
 * select() works from method and path alone and returns a Selection, which dispatch() later
 * applies to the request before running the layers. A Selection points at handlers stored inside
 * the router, so the router must outlive it and take no further registrations while it is in use.
 */
#include "http/router.hpp"

#include "http/percent_decode.hpp"

namespace corvane::http {

namespace {

// Empty segments count: "/" gives one empty segment and "/a/" gives "a" and "", so "/a" and "/a/"
// are different routes.
std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// A lone ":" has no name to bind and is matched literally.
bool is_parameter(std::string_view segment) { return segment.size() > 1 && segment.front() == ':'; }

std::string allow_text(const std::vector<std::string>& methods) {
  std::string text;
  for (const std::string& method : methods) {
    if (!text.empty()) text += ',';
    text += method;
  }
  return text;
}

boost::asio::awaitable<Response> answer_not_found(Request&) { co_return Response::empty(404); }

}  // namespace

Router::Router() : not_found_(&answer_not_found) {}

void Router::route(std::string_view path, std::string method, Handler handler, RouteOptions options) {
  std::vector<std::string> segments = split_segments(path);
  PathRoute* target = nullptr;
  for (PathRoute& existing : routes_) {
    // Paths are the same only if their segments are equal as text: "/:id" and "/:name" stay
    // separate routes.
    if (existing.segments == segments) target = &existing;
  }
  if (target == nullptr) target = &routes_.emplace_back(PathRoute{std::move(segments), {}, {}});
  target->methods.push_back(MethodRoute{std::move(method), std::move(handler), options});

  std::vector<std::string> allowed;
  bool head_listed = false;
  // HEAD may be registered after GET, so the whole list is checked before an implied HEAD is
  // added. GET and POST give "GET,HEAD,POST".
  for (const MethodRoute& entry : target->methods) head_listed = head_listed || entry.method == "HEAD";
  for (const MethodRoute& entry : target->methods) {
    allowed.push_back(entry.method);
    if (entry.method == "GET" && !head_listed) allowed.emplace_back("HEAD");
  }
  // Rebuilt at each registration, since the handler holds its own copy of the Allow text.
  target->method_not_allowed = [allow = allow_text(allowed)](Request&) -> boost::asio::awaitable<Response> {
    Response response = Response::empty(405);
    response.headers.add("Allow", allow);
    co_return response;
  };
}

void Router::nest(std::string prefix, Handler service, RouteOptions options) {
  nested_.push_back(NestedService{std::move(prefix), std::move(service), options});
}

void Router::fallback(Handler service, RouteOptions options) {
  fallback_ = std::move(service);
  fallback_options_ = options;
}

void Router::layer(Layer layer) { layers_.push_back(std::move(layer)); }

const Router::PathRoute* Router::match(std::string_view path,
                                       std::vector<std::pair<std::string, std::string>>& params) const {
  const std::vector<std::string> segments = split_segments(path);
  const PathRoute* best = nullptr;
  std::vector<bool> best_kinds;  // per segment: true for a parameter
  for (const PathRoute& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::vector<bool> kinds(segments.size());
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      kinds[i] = is_parameter(route.segments[i]);
      // A parameter does not bind an empty segment, so "/users/" does not match "/users/:id".
      matches = kinds[i] ? !segments[i].empty() : route.segments[i] == segments[i];
    }
    // Literal segments win over parameters, the leftmost difference deciding.
    if (matches && (best == nullptr || kinds < best_kinds)) {
      // For "/users/list", "/users/:id" has kinds {0,1} and "/:any/list" has {1,0}; the first is
      // smaller and wins. With equal kinds the route registered earlier stays.
      best = &route;
      best_kinds = std::move(kinds);
    }
  }
  if (best != nullptr) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // The name loses its colon; a value with a malformed escape is bound as received.
      if (best_kinds[i]) params.emplace_back(best->segments[i].substr(1), percent_decode(segments[i]).value_or(segments[i]));
    }
  }
  return best;
}

Router::Selection Router::select(std::string_view method, std::string_view path) const {
  Selection selection;
  if (const PathRoute* route = match(path, selection.params)) {
    selection.path = std::string(path);
    const MethodRoute* chosen = nullptr;
    for (const MethodRoute& entry : route->methods) {
      if (entry.method == method) chosen = &entry;
    }
    // Reached only when HEAD has no entry of its own; the GET entry's options then apply as well.
    if (chosen == nullptr && method == "HEAD") {
      for (const MethodRoute& entry : route->methods) {
        if (entry.method == "GET") chosen = &entry;
      }
    }
    if (chosen != nullptr) {
      selection.handler = &chosen->handler;
      selection.options = chosen->options;
    } else {
      // The options stay at their defaults, so no body is collected for a 405.
      selection.handler = &route->method_not_allowed;
    }
    return selection;
  }
  selection.params.clear();

  // The first registered prefix that fits wins, whatever its length, so "/api/v2" has to be nested
  // before "/api".
  for (const NestedService& nested : nested_) {
    const std::string& prefix = nested.prefix;
    if (path.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = path.substr(prefix.size());
    const bool prefix_ends_in_slash = !prefix.empty() && prefix.back() == '/';
    // The prefix must end at a segment boundary: "/api" takes "/api/x" but not "/apix".
    if (!rest.empty() && rest.front() != '/' && !prefix_ends_in_slash) continue;
    selection.handler = &nested.service;
    selection.options = nested.options;
    // A prefix ending in '/' has consumed the slash, so it is put back: "/files/" turns "/files/a"
    // into "/a".
    selection.path = prefix_ends_in_slash ? "/" + std::string(rest) : std::string(rest);
    if (selection.path.empty()) selection.path = "/";
    return selection;
  }

  if (fallback_) {
    selection.handler = &*fallback_;
    selection.options = fallback_options_;
  } else {
    selection.handler = &not_found_;
  }
  selection.path = std::string(path);
  return selection;
}

boost::asio::awaitable<Response> Router::dispatch(const Selection& selection, Request& request) const {
  request.path = selection.path;
  // If a route uses one parameter name twice, the rightmost segment's value remains.
  for (const auto& [name, value] : selection.params) request.params.insert_or_assign(name, value);
  // The chain starts at layer 0 and holds a pointer to layers_, so the router must live until the
  // answer is complete.
  return Next(&layers_, 0, selection.handler)(request);
}

}  // namespace corvane::http
