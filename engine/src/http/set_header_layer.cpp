/*
 * Awaits the rest of the chain first and only then adds the header, so a value already set further
 * in wins over the configured one.
 */
#include "http/set_header_layer.hpp"

namespace corvane::http {

namespace {

struct SetIfAbsent {
  std::string name;
  std::string value;

  boost::asio::awaitable<Response> operator()(Request& request, Next next) const {
    Response response = co_await next(request);
    if (!response.headers.contains(name)) response.headers.add(name, value);
    co_return response;
  }
};

}  // namespace

Layer set_header_if_absent(std::string name, std::string value) {
  return SetIfAbsent{std::move(name), std::move(value)};
}

}  // namespace corvane::http
