#pragma once
// Small routes for the server's tests: fixed answers, and handlers that wait for the test.

#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/router.hpp"
#include "runtime/async_event.hpp"

namespace corvane::api::testing {

inline http::Handler answer_with(unsigned status, std::string body = {}) {
  return [status, body](http::Request&) -> boost::asio::awaitable<http::Response> {
    if (body.empty()) co_return http::Response::empty(status);
    co_return http::Response::text(status, "text/plain", body);
  };
}

// A handler that counts its callers and answers 200 "released" once the gate opens.
struct Gate {
  runtime::AsyncEvent open;
  std::shared_ptr<std::atomic<int>> entered = std::make_shared<std::atomic<int>>(0);

  http::Handler handler() const {
    return [open = open, entered = entered](http::Request&) -> boost::asio::awaitable<http::Response> {
      ++*entered;
      co_await open.wait();
      co_return http::Response::text(200, "text/plain", "released");
    };
  }
};

}  // namespace corvane::api::testing
