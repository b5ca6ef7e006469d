#pragma once
// Blocking requests to the engine's REST API on 127.0.0.1, one connection each, and polling with
// a deadline for what the engine does in the background.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "http/raw_http_client.hpp"
#include "support/wait_until.hpp"

namespace corvane::e2e {

struct ApiAnswer {
  unsigned status = 0;
  std::string body;
  std::string content_type;

  // The body as JSON; null when it is not JSON.
  nlohmann::json json() const {
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
  }
};

// A text member of a JSON object; empty when there is no such member.
inline std::string text_of(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "";
  return object[key].get<std::string>();
}

class ApiClient {
 public:
  explicit ApiClient(std::uint16_t port) : port_(port) {}

  std::uint16_t port() const { return port_; }

  // Nothing when no answer comes (nobody listens, or the connection ends first).
  std::optional<ApiAnswer> call(std::string_view method, std::string_view target, std::string_view body = {}) const {
    http::testing::RawConnection connection(port_);
    if (!connection.connected()) return std::nullopt;
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request += body;
    if (!connection.send(request)) return std::nullopt;
    auto response = connection.read_response(method == "HEAD", corvane::testing::patience);
    if (!response) return std::nullopt;
    return ApiAnswer{response->status, std::move(response->body), response->header("Content-Type").value_or("")};
  }

  // The status, 0 when there was no answer.
  unsigned status(std::string_view method, std::string_view target, std::string_view body = {}) const {
    const auto answer = call(method, target, body);
    return answer ? answer->status : 0;
  }

  // GET of a JSON body; null without a 200 answer.
  nlohmann::json get_json(std::string_view target) const {
    const auto answer = call("GET", target);
    return answer && answer->status == 200 ? answer->json() : nlohmann::json();
  }

 private:
  std::uint16_t port_;
};

// True once `condition` holds; false when `limit` passes first. The conditions walk /proc or ask
// the API, so they are tried every 25 ms.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = corvane::testing::patience) {
  return corvane::testing::wait_until(std::move(condition), limit, std::chrono::milliseconds(25));
}

// Whether something accepts TCP connections on 127.0.0.1:`port`.
inline bool accepts_connections(std::uint16_t port) {
  http::testing::RawConnection connection(port);
  return connection.connected();
}

}  // namespace corvane::e2e
