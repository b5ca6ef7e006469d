/*
 * Sends one response at a time through a router with the compression layer and checks the coding
 * chosen, the Vary header and the body. The fixture's run method turns a Case into a fallback
 * handler and a GET request, dispatches it in process and returns what the layer made of it. The
 * test then decodes the body, or compares it directly when it should have passed through
 * untouched.
 */
#include "http/compression_layer.hpp"

#include <gtest/gtest.h>

#include "http/raw_http_client.hpp"
#include "http/router.hpp"
#include "runtime/run_with_deadline.hpp"

namespace corvane::http {
namespace {

using boost::asio::awaitable;
using runtime::testing::run_with_deadline;

// Repeated paragraphs bring the page to at least 4096 bytes, well above the size limit tested
// below and easy to shrink.
const std::string kPage = [] {
  std::string page = "<!doctype html><title>x</title>";
  while (page.size() < 4096) page += "<p>some compressible text</p>";
  return page;
}();

struct Case {
  std::string name;
  std::optional<std::string> content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  std::optional<std::string> accept_encoding;
  // The Content-Encoding the response should end up with, whether set by the layer or already by
  // the handler.
  std::optional<std::string> expected_encoding;  // absent: sent as it was
  // Vary is also expected on some uncompressed answers: an HTML page sent plain to a client
  // without gzip would differ for another client, so caches must know.
  bool expected_vary;
};

class CompressionLayer : public ::testing::Test {
 protected:
  // Each call builds its own router, so no handler or layer carries over from one row to the next.
  Response run(const Case& c) {
    Router router;
    // Capturing by reference works because c outlives the local router that holds the handler.
    router.fallback([&c](Request&) -> awaitable<Response> {
      Response response;
      if (c.content_type) response.headers.add("Content-Type", *c.content_type);
      for (const auto& [name, value] : c.extra_headers) response.headers.add(name, value);
      response.body = c.body;
      co_return response;
    });
    router.layer(compression_layer());
    Response response;
    // A false result fails the test here but does not stop it, and the response is then returned
    // as far as it got.
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
      Request request;
      request.method = "GET";
      set_target(request, "/");
      if (c.accept_encoding) request.headers.add("Accept-Encoding", *c.accept_encoding);
      response = co_await router.dispatch(router.select("GET", "/"), request);
    }()));
    return response;
  }

  runtime::Runtime runtime_;
};

TEST_F(CompressionLayer, CompressesWhatItMayWithTheBestAcceptedCoding) {
  // The 31 and 32 byte rows pin the smallest body that is compressed. Types are matched without
  // regard to case: images are left alone except SVG, and gRPC and event streams are left alone
  // too. Responses that already carry Content-Encoding or Content-Range keep their bytes, as a
  // range counts bytes of the unencoded body.
  const std::vector<Case> cases = {
      {"html, gzip", "text/html", kPage, {}, "gzip", "gzip", true},
      {"html, brotli", "text/html", kPage, {}, "br", "br", true},
      {"q-values choose", "text/html", kPage, {}, "br;q=0.5, gzip;q=0.9", "gzip", true},
      {"equal q: brotli", "text/html", kPage, {}, "gzip, br", "br", true},
      {"deflate only", "text/html", kPage, {}, "deflate", std::nullopt, true},
      {"no header", "text/html", kPage, {}, std::nullopt, std::nullopt, true},
      {"gzip refused", "text/html", kPage, {}, "gzip;q=0", std::nullopt, true},
      {"31 bytes", "text/plain", std::string(31, 'a'), {}, "gzip", std::nullopt, false},
      {"32 bytes", "text/plain", std::string(32, 'a'), {}, "gzip", "gzip", true},
      {"empty 404 body", std::nullopt, "", {}, "gzip", std::nullopt, false},
      {"png", "image/png", kPage, {}, "gzip", std::nullopt, false},
      {"IMAGE/JPEG", "IMAGE/JPEG", kPage, {}, "gzip", std::nullopt, false},
      {"svg", "image/svg+xml", kPage, {}, "gzip", "gzip", true},
      {"svg with charset", "image/svg+xml; charset=utf-8", kPage, {}, "br", "br", true},
      {"grpc", "application/grpc+proto", kPage, {}, "gzip", std::nullopt, false},
      {"event stream", "text/event-stream", kPage, {}, "gzip", std::nullopt, false},
      {"octet stream", "application/octet-stream", kPage, {}, "gzip", "gzip", true},
      {"already encoded", "text/html", kPage, {{"Content-Encoding", "br"}}, "gzip", "br", false},
      {"a range", "text/html", kPage, {{"Content-Range", "bytes 0-9/100"}}, "gzip", std::nullopt, false},
      {"vary kept", "text/html", kPage, {{"Vary", "origin"}}, "gzip", "gzip", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response response = run(c);
    EXPECT_EQ(response.headers.get("Content-Encoding"), c.expected_encoding);
    const std::optional<std::string_view> vary = response.headers.get("Vary");
    // A substring search is enough here, since the header may list other names as well.
    EXPECT_EQ(vary && vary->find("accept-encoding") != std::string_view::npos, c.expected_vary);
    const std::string& sent = std::get<std::string>(response.body);
    // In the "already encoded" row the handler claims "br" over a plain page, so the body must be
    // compared as it is and not decoded.
    const bool preset = !c.extra_headers.empty() && c.extra_headers.front().first == "Content-Encoding";
    if (c.expected_encoding == "gzip" && !preset) {
      EXPECT_EQ(testing::gunzip(sent), c.body);
      // This holds for the 32 byte row too, where the gzip header and trailer already take 18
      // bytes.
      EXPECT_LT(sent.size(), c.body.size());
    } else if (c.expected_encoding == "br" && !preset) {
      EXPECT_EQ(testing::unbrotli(sent), c.body);
    } else {
      EXPECT_EQ(sent, c.body);
    }
  }
  // The loop only looks for accept-encoding within Vary; this checks that the handler's own value
  // stays in front of it.
  const Response kept = run({"vary kept", "text/html", kPage, {{"Vary", "origin"}}, "gzip", "gzip", true});
  EXPECT_EQ(kept.headers.get("Vary"), "origin, accept-encoding");
}

}  // namespace
}  // namespace corvane::http
