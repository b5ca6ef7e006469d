#pragma once
// The single-page handler: a path that names a file gets the file, a directory its own
// index.html, and every other path the content's top-level index.html, so that a web application
// routing in the browser can be reloaded on any of its paths. Every method is answered alike.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "reconciler/static_server/content_root.hpp"
#include "runtime/blocking_pool.hpp"

namespace corvane::reconciler::static_server {

class SpaHandler {
 public:
  SpaHandler(std::shared_ptr<const ContentRoot> root, runtime::BlockingPool& blocking_pool)
      : root_(std::move(root)), blocking_pool_(&blocking_pool) {}

  boost::asio::awaitable<http::Response> operator()(http::Request& request) const;

 private:
  // The whole file, read on the blocking pool; nothing when it cannot be read.
  boost::asio::awaitable<std::optional<std::string>> read(ContentRoot::Entry entry) const;
  boost::asio::awaitable<std::optional<std::string>> read_page(std::string relative) const;

  std::shared_ptr<const ContentRoot> root_;
  runtime::BlockingPool* blocking_pool_;
};

}  // namespace corvane::reconciler::static_server
