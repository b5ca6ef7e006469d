/*
 * Calls routers directly, with no socket or server between. The fixture's call() builds a request,
 * lets the router select a route for it and runs the dispatch to its end on a runtime. Handlers
 * made by named() put their name, the path and the parameters in the body, so one string
 * comparison shows both which handler was picked and what it was given. The tests cover which
 * route wins, what a wrong method gets and how layers wrap the answers.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include "http/set_header_layer.hpp"
#include "runtime/run_with_deadline.hpp"

namespace corvane::http {
namespace {

using boost::asio::awaitable;
using runtime::testing::run_with_deadline;

// Answers with its name, the path it saw and its parameters.
Handler named(std::string name) {
  // The coroutine reads `name` from the closure, not from its own frame, so the handler must
  // outlive the call it is answering.
  return [name](Request& request) -> awaitable<Response> {
    std::string body = name + " " + request.path;
    for (const auto& [key, value] : request.params) body += " " + key + "=" + value;
    co_return Response::text(200, "text/plain", body);
  };
}

class RouterTest : public ::testing::Test {
 protected:
  Response call(const Router& router, std::string method, std::string target) {
    Response response;
    // An EXPECT, because ASSERT cannot be used in a function that returns a value; when the run
    // fails, the caller gets a default Response. The closure is a temporary that lasts until the
    // end of this statement, and the coroutine uses its captures until then.
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
      Request request;
      request.method = method;
      // Must come before select(), which reads the path that this takes out of the target.
      set_target(request, target);
      const Router::Selection selection = router.select(request.method, request.path);
      response = co_await router.dispatch(selection, request);
    }()));
    return response;
  }

  // std::get throws when the body holds something other than a string, which fails the test.
  static std::string body(const Response& response) { return std::get<std::string>(response.body); }

  runtime::Runtime runtime_;
};

TEST_F(RouterTest, PicksRoutesNestedServicesAndFallbackInOrder) {
  Router router;
  router.route("/api/services", "GET", named("list"));
  router.route("/api/services/:name", "GET", named("one"));
  // Registered after the parameter route that also matches this path, so its case shows that order
  // of registration does not decide between them.
  router.route("/api/services/overrides", "GET", named("overrides"));
  router.route("/api/services/:name/start", "POST", named("start"));
  // A nested handler sees the path without the prefix: "/app/x/y" arrives as "/x/y" and a bare
  // "/app" as "/". "/apps" is not below it.
  router.nest("/app", named("app"));
  // With the slash in the prefix, a bare "/slash" no longer matches and goes to the fallback.
  router.nest("/slash/", named("slash"));
  router.fallback(named("fallback"));

  struct Case {
    std::string method;
    std::string target;
    unsigned status;
    std::string body;
  };
  // In the "my%20web" row the path keeps its escape while the parameter is decoded, and the query
  // in "?page=2" reaches neither.
  const std::vector<Case> cases = {
      {"GET", "/api/services", 200, "list /api/services"},
      {"GET", "/api/services?page=2", 200, "list /api/services"},
      {"GET", "/api/services/web", 200, "one /api/services/web name=web"},
      {"GET", "/api/services/my%20web", 200, "one /api/services/my%20web name=my web"},
      {"GET", "/api/services/overrides", 200, "overrides /api/services/overrides"},  // literal beats parameter
      {"POST", "/api/services/web/start", 200, "start /api/services/web/start name=web"},
      {"GET", "/api/services/", 200, "fallback /api/services/"},  // no trailing-slash variant
      {"GET", "/app", 200, "app /"},
      {"GET", "/app/", 200, "app /"},
      {"GET", "/app/x/y", 200, "app /x/y"},
      {"GET", "/apps", 200, "fallback /apps"},
      {"GET", "/slash", 200, "fallback /slash"},
      {"GET", "/slash/", 200, "slash /"},
      {"GET", "/slash/x", 200, "slash /x"},
      {"DELETE", "/anything", 200, "fallback /anything"},
  };
  for (const Case& c : cases) {
    const Response response = call(router, c.method, c.target);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(body(response), c.body) << c.method << " " << c.target;
  }
}

TEST_F(RouterTest, HeadFollowsGetAndOtherMethodsGet405WithAllowInRegistrationOrder) {
  Router router;
  router.route("/api/manifest", "GET", named("get"));
  router.route("/api/manifest", "POST", named("set"));
  router.route("/only-post", "POST", named("post"));

  // No HEAD route is registered: the GET handler answers, and at this level its body is still in
  // the response.
  EXPECT_EQ(body(call(router, "HEAD", "/api/manifest")), "get /api/manifest");
  const Response refused = call(router, "DELETE", "/api/manifest");
  EXPECT_EQ(refused.status, 405u);
  // HEAD comes in with GET and stands right behind it; a path with only POST, as below, lists no
  // HEAD.
  EXPECT_EQ(refused.headers.get("Allow"), "GET,HEAD,POST");
  EXPECT_EQ(body(refused), "");
  EXPECT_EQ(call(router, "GET", "/only-post").headers.get("Allow"), "POST");
  // Without a fallback an unknown path is an empty 404.
  const Response missing = call(router, "GET", "/nowhere");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(body(missing), "");
}

TEST_F(RouterTest, LayersWrapEveryAnswerOutermostFirst) {
  Router router;
  router.route("/set", "GET", [](Request&) -> awaitable<Response> {
    Response response = Response::text(200, "text/plain", "own");
    response.headers.add("Cache-Control", "no-store");
    co_return response;
  });
  // Each layer appends its name on the way out, so the outermost one writes last.
  auto trace = [](std::string name) -> Layer {
    return [name](Request& request, Next next) -> awaitable<Response> {
      // Code before this line would run on the way in; what follows runs on the way out, once the
      // inner layers have finished.
      Response response = co_await next(request);
      // Copied into a string of its own, because set() below replaces the field it was read from.
      std::string seen(response.headers.get("X-Trace").value_or(""));
      response.headers.set("X-Trace", seen + name);
      co_return response;
    };
  };
  // The layer added first is the outermost. On the way out "inner" is written first and "outer"
  // after it, which gives "innerouter".
  router.layer(trace("outer"));
  router.layer(trace("inner"));
  router.layer(set_header_if_absent("Cache-Control", "public"));

  const Response missing = call(router, "GET", "/missing");
  // No route matched, yet the 404 passed through the layers as well.
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.headers.get("X-Trace"), "innerouter");
  EXPECT_EQ(missing.headers.get("Cache-Control"), "public");
  EXPECT_EQ(call(router, "POST", "/set").headers.get("Cache-Control"), "public");  // the 405 too
  // The handler set this field itself, so the layer leaves it as it is.
  EXPECT_EQ(call(router, "GET", "/set").headers.get("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace corvane::http
