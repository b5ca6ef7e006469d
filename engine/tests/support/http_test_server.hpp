#pragma once
// An HTTP/1.1 server for tests on 127.0.0.1 and a port the system picks, running on its own
// thread. Each path answers from a script (status, headers, body, delays, stalls, cut bodies);
// requests are recorded per path, and a path can be held so that its responses wait for the test.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/wait_until.hpp"

namespace corvane::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ScriptedResponse {
  enum class AfterCut { stall, close };

  unsigned status = 200;
  // Sent in this order. Content-Length (of the whole body) is added unless named here.
  HeaderList headers;
  std::string body;
  // Waits before sending the head; HttpTestServer::forever waits until the server stops.
  std::chrono::milliseconds delay_before_head{0};
  // Sends only this many bytes of the body, then stalls until the server stops or closes.
  std::optional<std::size_t> body_cut_after;
  AfterCut after_cut = AfterCut::stall;

  static ScriptedResponse redirect_to(std::string location, unsigned status = 302);
};

struct RecordedRequest {
  std::string method;
  std::string target;
  HeaderList headers;

  // The first value of a header, looked up without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpTestServer {
 public:
  static constexpr std::chrono::milliseconds forever = std::chrono::milliseconds::max();

  HttpTestServer();
  // Closes every connection, stalled and held ones included, and joins the server thread.
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path_and_query`.
  std::string url(std::string_view path_and_query) const;

  // Paths match without their query string; a path without a script answers 404.
  void on(std::string path, ScriptedResponse response);

  std::size_t request_count(std::string_view path) const;
  std::vector<RecordedRequest> requests(std::string_view path) const;

  // From now on, requests to `path` are counted and then wait, before any delay or head, until
  // release(path). Holding a released path again closes the gate anew.
  void hold(std::string path);
  void release(std::string path);
  // Waits until `count` requests to `path` are held at once; false when `limit` passes first.
  bool wait_until_held(std::string_view path, std::size_t count,
                       std::chrono::milliseconds limit = patience) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane::testing
