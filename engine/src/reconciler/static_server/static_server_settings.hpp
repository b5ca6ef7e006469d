#pragma once
// What one static server is built from: the unpacked content and the service's static settings.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

#include "http/server_options.hpp"

namespace corvane::reconciler::static_server {

inline constexpr std::string_view kCacheControl = "public, max-age=31536000, immutable";

struct StaticServerSettings {
  // Names the service in a bind failure; the server's own log lines name its address.
  std::string service_name;
  std::filesystem::path content_dir;
  std::string root_path = "/";
  std::map<std::string, std::string> runtime_config;
  std::uint16_t port = 0;
  bool spa_mode = false;
  // How long a connection may keep the server waiting; changeable so that tests use small ones.
  http::ConnectionDeadlines deadlines;
  std::size_t max_connections = http::kListenerConnectionLimit;
  // All interfaces; tests listen on the loopback address only.
  boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::any();
};

}  // namespace corvane::reconciler::static_server
