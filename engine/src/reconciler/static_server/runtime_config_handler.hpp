#pragma once
// Answers /config.json with a static service's runtime configuration as one compact JSON object.

#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::reconciler::static_server {

class RuntimeConfigHandler {
 public:
  explicit RuntimeConfigHandler(std::map<std::string, std::string> config)
      : config_(std::make_shared<const std::map<std::string, std::string>>(std::move(config))) {}

  boost::asio::awaitable<http::Response> operator()(http::Request& request) const;

 private:
  std::shared_ptr<const std::map<std::string, std::string>> config_;
};

}  // namespace corvane::reconciler::static_server
