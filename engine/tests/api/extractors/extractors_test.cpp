/*
 * Tests how request parts become typed values or refusals: JSON bodies, the content type, query
 * fields and a path name. Content type, query and refusal tables call the extractors directly on
 * hand-built requests, whereas the size limit and path tests go through a server running
 * extractor_router, since reading a body, closing a connection and matching a path take place
 * there. The two body extractors run on the same inputs, so the tables show where their answers
 * differ.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/extractors/json_bad_request.hpp"
#include "api/extractors/json_body.hpp"
#include "api/extractors/json_content_type.hpp"
#include "api/extractors/path_name.hpp"
#include "api/extractors/query_fields.hpp"
#include "api/routes/create_router.hpp"
#include "api/server/layered_server.hpp"
#include "http/raw_http_client.hpp"
#include "document/json_reader.hpp"
#include "document/typed_reader.hpp"

namespace corvane::api::testing {
namespace {

using http::testing::RawConnection;
using http::testing::RawResponse;

// A body type of the tests' own: one JSON string.
document::ReadResult<std::string> read_text(std::string_view text) {
  // Failing in two separate steps lets the tests tell broken syntax from a wrong type: "{]" fails
  // in read_json, while "42" is valid JSON and fails in read_string.
  document::ReadResult<document::Value> value = document::read_json(text);
  if (!value) return document::read_failure(value.error());
  return document::read_string(*value);
}

http::Response body_answer(const extractors::Extracted<std::string>& text) {
  if (!text) return text.error();
  // Answering with the decoded length lets a test confirm that a large body arrived whole without
  // sending it back.
  return http::Response::text(200, "text/plain", std::to_string(text->size()));
}

http::Router extractor_router() {
  // The options the route table gives its body routes.
  const http::RouteOptions with_body{routes::api_body_limit, true};
  http::Router router;
  router.route(
      "/strict", "POST",
      [](http::Request& request) -> boost::asio::awaitable<http::Response> {
        co_return body_answer(extractors::json_bad_request(request, read_text));
      },
      with_body);
  router.route(
      "/plain", "POST",
      [](http::Request& request) -> boost::asio::awaitable<http::Response> {
        co_return body_answer(extractors::json_body(request, read_text));
      },
      with_body);
  router.route("/items/:name", "GET", [](http::Request& request) -> boost::asio::awaitable<http::Response> {
    extractors::Extracted<std::string> name = extractors::path_name(request);
    if (!name) co_return name.error();
    co_return http::Response::text(200, "text/plain", *name);
  });
  return router;
}

// An absent content type adds no header at all, while an empty string adds a header with an empty
// value; the tables use both.
http::Request json_request(std::optional<std::string> content_type, std::string body) {
  http::Request request;
  request.method = "POST";
  http::set_target(request, "/strict");
  if (content_type) request.headers.add("Content-Type", *content_type);
  request.body = std::move(body);
  return request;
}

// std::get throws if the response holds another kind of body, so a wrong kind fails the test
// rather than comparing as empty.
std::string text_of(const http::Response& response) { return std::get<std::string>(response.body); }

TEST(ApiExtractors, JsonContentTypes) {
  // Parameters, letter case and outer spaces do not matter. A "+json" suffix counts after a
  // non-empty subtype under application, which is why "application/+json" and "text/json" are both
  // refused.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON;charset=UTF-8", true},
      {" application/json ", true},
      {"application/problem+json", true},
      {"application/vnd.api+json; v=1", true},
      {std::nullopt, false},
      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/+json", false},
      {"application/jsonx", false},
      {"application/x-json", false},
      {"application/json/x", false},
      {"application/ json", false},
      {"application/json+xml", false},
  };
  for (const auto& [content_type, json] : cases) {
    EXPECT_EQ(extractors::has_json_content_type(json_request(content_type, "")), json)
        << content_type.value_or("<none>");
  }
}

TEST(ApiExtractors, RefusalsOfBothBodyExtractors) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    bool too_large;
    unsigned strict_status;
    std::string strict_body;
    unsigned plain_status;
    std::string plain_body;
  };
  // The expected text comes from the same reader, so the table pins the prefix that the extractor
  // adds and not the reader's own wording.
  const auto parse_error = [](std::string_view text) { return read_text(text).error().to_string(); };
  // The checks run in the order content type, size, syntax, type. The strict extractor folds the
  // last three into status 400 with JSON messages, whereas the plain one separates them as 413,
  // 400 and 422 and includes the reader's message for the last two.
  const std::vector<Case> cases = {
      {"text/plain", "\"a\"", false, 415, R"({"error":"Content-Type header is required for JSON requests"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {std::nullopt, "\"a\"", false, 415, R"({"error":"Content-Type header is required for JSON requests"})", 415,
       "Expected request with `Content-Type: application/json`"},
      // The content type is judged before the size.
      {"text/plain", "", true, 415, R"({"error":"Content-Type header is required for JSON requests"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"application/json", "", true, 400, R"({"error":"Invalid JSON request"})", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"application/json", "", false, 400, R"({"error":"Malformed JSON syntax"})", 400,
       "Failed to parse the request body as JSON: " + parse_error("")},
      {"application/json", "\"cut", false, 400, R"({"error":"Malformed JSON syntax"})", 400,
       "Failed to parse the request body as JSON: " + parse_error("\"cut")},
      {"application/json", "{]", false, 400, R"({"error":"Malformed JSON syntax"})", 400,
       "Failed to parse the request body as JSON: " + parse_error("{]")},
      {"application/json", "42", false, 400, R"({"error":"Failed to set manifest: Invalid manifest format"})", 422,
       "Failed to deserialize the JSON body into the target type: " + parse_error("42")},
  };
  for (const Case& c : cases) {
    http::Request request = json_request(c.content_type, c.body);
    // The flag alone marks the body as too large; the row for it leaves the body empty, as it is
    // when the server has not read it.
    request.body_too_large = c.too_large;
    const auto strict = extractors::json_bad_request(request, read_text);
    ASSERT_FALSE(strict) << c.body;
    EXPECT_EQ(strict.error().status, c.strict_status) << c.body;
    EXPECT_EQ(text_of(strict.error()), c.strict_body) << c.body;
    EXPECT_EQ(strict.error().headers.get("Content-Type"), "application/json");
    const auto plain = extractors::json_body(request, read_text);
    ASSERT_FALSE(plain) << c.body;
    EXPECT_EQ(plain.error().status, c.plain_status) << c.body;
    EXPECT_EQ(text_of(plain.error()), c.plain_body) << c.body;
    EXPECT_EQ(plain.error().headers.get("Content-Type"), "text/plain; charset=utf-8");
  }
  const http::Request fine = json_request("application/json; charset=utf-8", "\"ok\"");
  // The fallback is an empty string, so a refusal shows up as a mismatch with "ok".
  EXPECT_EQ(extractors::json_bad_request(fine, read_text).value_or(""), "ok");
  EXPECT_EQ(extractors::json_body(fine, read_text).value_or(""), "ok");
}

TEST(ApiExtractors, QueryFieldCases) {
  struct Case {
    std::optional<std::string> query;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> refusal;
  };
  // Decoding comes before number parsing: "%2B5" becomes "+5", whose sign is accepted, while "+5"
  // becomes " 5" and is refused. The largest accepted value is 2^64 - 1, and one more is reported
  // as too large. Empty pairs and other fields are passed over, so "offset=x" does no harm.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"offset=3", std::nullopt, std::nullopt},
      {"limit=5", 5, std::nullopt},
      {"limit=%2B5", 5, std::nullopt},
      {"limit=+5", std::nullopt, "invalid digit found in string"},  // '+' is a space in a form
      {"limit=%35", 5, std::nullopt},
      {"&&offset=x&limit=18446744073709551615&", 18446744073709551615ull, std::nullopt},
      {"limit=", std::nullopt, "cannot parse integer from empty string"},
      {"limit", std::nullopt, "cannot parse integer from empty string"},
      {"limit=-1", std::nullopt, "invalid digit found in string"},
      {"limit=+", std::nullopt, "invalid digit found in string"},
      {"limit=5x", std::nullopt, "invalid digit found in string"},
      {"limit=5+", std::nullopt, "invalid digit found in string"},
      {"limit=0x10", std::nullopt, "invalid digit found in string"},
      {"limit=18446744073709551616", std::nullopt, "number too large to fit in target type"},
      {"limit=1&limit=2", std::nullopt, "duplicate field `limit`"},
  };
  for (const Case& c : cases) {
    // The result has two layers: an error for a bad field, and inside a success an optional that
    // is empty when the field is absent. A missing limit is therefore not a refusal.
    const auto limit = extractors::QueryFields::parse(c.query).unsigned_integer("limit");
    const std::string what = c.query.value_or("<none>");
    if (c.refusal) {
      ASSERT_FALSE(limit) << what;
      EXPECT_EQ(limit.error().status, 400u) << what;
      EXPECT_EQ(text_of(limit.error()), "Failed to deserialize query string: " + *c.refusal) << what;
    } else {
      ASSERT_TRUE(limit) << what;
      EXPECT_EQ(*limit, c.limit) << what;
    }
  }
  // Keys and values decode as a form; bytes that are not UTF-8 become U+FFFD.
  const auto fields = extractors::QueryFields::parse("a+b=c%20d&e=%FF&f=%zz").fields();
  // The byte FF is not valid UTF-8 and turns into the three bytes of U+FFFD, while "%zz" is no
  // valid escape and stays as written.
  const std::vector<std::pair<std::string, std::string>> decoded = {
      {"a b", "c d"}, {"e", "\xEF\xBF\xBD"}, {"f", "%zz"}};
  EXPECT_EQ(fields, decoded);
}

// The size counts both quotes, so 5 gives three letters between them. It must be at least 2,
// because the subtraction is unsigned and would wrap.
std::string json_text_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

// Content-Length is taken from the whole body, so a caller may send a shortened copy of the result
// and still declare the full length.
std::string post(std::string_view target, const std::string& body) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                     target, body.size()) +
         body;
}

TEST(ApiExtractors, BodiesAtTheLimitAndOneByteOverOverHttp) {
  LayeredServer server(extractor_router());
  const std::string at_limit = json_text_of_size(routes::api_body_limit);
  const std::string over_limit = json_text_of_size(routes::api_body_limit + 1);
  struct Case {
    std::string target;
    unsigned status;
    std::string refusal;
  };
  for (const Case& c : {Case{"/strict", 400, R"({"error":"Invalid JSON request"})"},
                        Case{"/plain", 413, "Failed to buffer the request body: length limit exceeded"}}) {
    RawConnection kept(server.port());
    ASSERT_TRUE(kept.send(post(c.target, at_limit)));
    const auto accepted = kept.read_response();
    ASSERT_TRUE(accepted) << c.target;
    EXPECT_EQ(accepted->status, 200u) << c.target;
    // The two quotes count towards the limit but not towards the decoded string.
    EXPECT_EQ(accepted->body, std::to_string(routes::api_body_limit - 2)) << c.target;
    // A body read whole leaves the connection usable.
    ASSERT_TRUE(kept.send(post(c.target, "\"x\"")));
    const auto again = kept.read_response();
    ASSERT_TRUE(again) << c.target;
    EXPECT_EQ(again->body, "1") << c.target;

    // Refused on its declared length, unread: nothing after it could be read, so the connection
    // closes, after taking in what the client had already sent so that no reset destroys the
    // answer. The client sends a first part, as one that streams its body would.
    RawConnection refused(server.port());
    const std::string request = post(c.target, over_limit);
    // Sends the header block, the 4 bytes of its closing blank line, and at most the first 1048576
    // bytes of the body, while the header still declares the full length.
    ASSERT_TRUE(refused.send(request.substr(0, request.find("\r\n\r\n") + 4 + (1 << 20))));
    const auto answer = refused.read_response();
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    EXPECT_EQ(answer->body, c.refusal) << c.target;
    EXPECT_EQ(answer->header("Connection"), "close") << c.target;
    EXPECT_TRUE(refused.closed_by_server()) << c.target;
  }

  // A chunked body has no declared length: it is refused once it grows past the limit.
  std::string chunked_request =
      "POST /plain HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string mebibyte(1 << 20, 'a');
  // Full chunks are added until their total is at least the limit, with each size written in
  // hexadecimal, 100000 for 1048576 bytes.
  for (std::size_t sent = 0; sent < routes::api_body_limit; sent += mebibyte.size()) {
    chunked_request += fmt::format("{:x}\r\n{}\r\n", mebibyte.size(), mebibyte);
  }
  // One more byte takes the total past the limit even if the chunks met it exactly. The zero chunk
  // completes the body, so the refusal cannot come from a truncated request.
  chunked_request += "1\r\na\r\n0\r\n\r\n";
  RawConnection chunked(server.port());
  ASSERT_TRUE(chunked.send(chunked_request));
  const auto answer = chunked.read_response();
  ASSERT_TRUE(answer);
  // The letters are not valid JSON either, so 413 rather than 400 shows that size was judged
  // before syntax.
  EXPECT_EQ(answer->status, 413u);
  EXPECT_EQ(answer->body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_TRUE(chunked.closed_by_server());
}

TEST(ApiExtractors, PathNameIsOneDecodedSegment) {
  LayeredServer server(extractor_router());
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  };
  // The path is split before it is decoded: "a%2Fb" is one segment and yields "a/b", while a plain
  // slash makes two segments and matches no route. An encoded ".." is an ordinary name and does
  // not climb to the parent, and an empty segment is no name.
  const std::vector<Case> cases = {
      {"/items/web", 200, "web"},
      {"/items/a%2Fb", 200, "a/b"},
      {"/items/caf%C3%A9", 200, "caf\xc3\xa9"},
      {"/items/%2E%2E", 200, ".."},
      {"/items/a/b", 404, ""},
      {"/items/", 404, ""},
  };
  for (const Case& c : cases) {
    const auto answer = http::testing::fetch(server.port(), "GET", c.target);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    EXPECT_EQ(answer->body, c.body) << c.target;
  }
  // The route matches here, so the refusal comes from the extractor, because the decoded byte is
  // not UTF-8. Just the start of the message is pinned.
  const auto invalid = http::testing::fetch(server.port(), "GET", "/items/%FF");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status, 400u);
  EXPECT_TRUE(invalid->body.starts_with("Invalid URL: ")) << invalid->body;
}

}  // namespace
}  // namespace corvane::api::testing
