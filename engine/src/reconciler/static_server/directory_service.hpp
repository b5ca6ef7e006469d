#pragma once
// Serves the files of a content folder: index.html for a directory asked for with a trailing "/",
// a redirect to the "/" form for one without, precompressed ".br"/".gz" siblings when the client
// accepts them, single byte ranges, and If-Modified-Since / If-Unmodified-Since. GET and HEAD only.
// A path that names nothing, or would leave the folder in any spelling, gets 404.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "reconciler/static_server/content_root.hpp"

namespace corvane::reconciler::static_server {

class DirectoryService {
 public:
  // Files up to this size are read into the response; larger ones are sent from the file.
  static constexpr std::uint64_t kInlineLimit = 64 * 1024;

  explicit DirectoryService(std::shared_ptr<const ContentRoot> root) : root_(std::move(root)) {}

  boost::asio::awaitable<http::Response> operator()(http::Request& request) const;

 private:
  http::Response answer(const http::Request& request) const;

  std::shared_ptr<const ContentRoot> root_;
};

}  // namespace corvane::reconciler::static_server
