#pragma once
// What answers requests: a handler produces the response; a layer wraps everything inside it and
// may answer itself, change the request, or change the response on its way out.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::http {

// The request stays alive, owned by the connection, until the returned awaitable completes.
using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

class Next;
using Layer = std::function<boost::asio::awaitable<Response>(Request&, Next)>;

// The rest of a layer stack: calling it runs the next layer inward, and at the end the handler.
class Next {
 public:
  Next(const std::vector<Layer>* layers, std::size_t index, const Handler* handler)
      : layers_(layers), index_(index), handler_(handler) {}

  boost::asio::awaitable<Response> operator()(Request& request) const {
    if (index_ < layers_->size()) return (*layers_)[index_](request, Next(layers_, index_ + 1, handler_));
    return (*handler_)(request);
  }

 private:
  const std::vector<Layer>* layers_;
  std::size_t index_;
  const Handler* handler_;
};

}  // namespace corvane::http
