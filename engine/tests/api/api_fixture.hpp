#pragma once
// What the API's handler tests share: an engine (see OrchestratorFixture) with the route table in
// front of it, called in-process - the server's layers and sockets are not involved.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/routes/create_router.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "orchestrator/orchestrator_fixture.hpp"

namespace corvane::api::testing {

struct Answer {
  unsigned status = 0;
  http::Headers headers;
  std::string body;
};

class ApiFixture : public orchestrator::testing::OrchestratorFixture {
 protected:
  // Routes in front of `engine` (by default a fresh engine over this test's folders).
  void use_engine(std::shared_ptr<orchestrator::core::Orchestrator> engine) {
    engine_ = std::move(engine);
    router_ = std::make_shared<http::Router>(routes::create_router(handlers::ApiState{engine_}));
  }
  const std::shared_ptr<orchestrator::core::Orchestrator>& engine() {
    if (!engine_) use_engine(make_engine());
    return engine_;
  }

  // One request through the route table. A body marked JSON unless `headers` name a content type.
  Answer call(std::string method, std::string target, std::string body = {},
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request request = make_request(std::move(method), std::move(target), std::move(headers));
    if (!body.empty() && !request.headers.get("Content-Type")) request.headers.add("Content-Type", "application/json");
    request.body = std::move(body);
    return dispatch(request);
  }

  // A request whose body was over the route's limit and left unread, as the server hands it on;
  // marked JSON unless `headers` name a content type.
  Answer call_oversized(std::string method, std::string target,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request request = make_request(std::move(method), std::move(target), std::move(headers));
    if (!request.headers.get("Content-Type")) request.headers.add("Content-Type", "application/json");
    request.body_too_large = true;
    return dispatch(request);
  }

 private:
  http::Request make_request(std::string method, std::string target,
                             std::vector<std::pair<std::string, std::string>> headers) {
    engine();
    http::Request request;
    request.method = std::move(method);
    http::set_target(request, std::move(target));
    for (auto& [name, value] : headers) request.headers.add(std::move(name), std::move(value));
    return request;
  }

  Answer dispatch(http::Request& request) {
    Answer answer;
    auto exchange = [&]() -> boost::asio::awaitable<void> {
      const http::Router::Selection selection = router_->select(request.method, request.path);
      http::Response response = co_await router_->dispatch(selection, request);
      answer.status = response.status;
      answer.headers = response.headers;
      if (auto* text = std::get_if<std::string>(&response.body)) answer.body = *text;
    };
    EXPECT_TRUE(run(exchange()));
    return answer;
  }

  std::shared_ptr<orchestrator::core::Orchestrator> engine_;
  std::shared_ptr<http::Router> router_;
};

}  // namespace corvane::api::testing
