/*
 * Tests the API key check at two levels: key_matches called directly on configured and presented
 * values, and requests sent to a running server configured with the key. The second level also
 * pins which header carries the key, and that a missing or wrong key is answered before an unknown
 * route is.
 */
#include "api/auth/auth_middleware.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/server/layered_server.hpp"
#include "api/server/test_routes.hpp"
#include "http/raw_http_client.hpp"

namespace corvane::api::testing {
namespace {

using http::testing::fetch;
using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(ApiKeyCheck, OnlyTheExactKeyInVisibleAsciiMatches) {
  struct Case {
    std::string key;
    std::optional<std::string> presented;
    bool matches;
  };
  // An empty configured key is still a key: it matches a presented empty value but not an absent
  // one. The entries with an inner NUL give their length, because the constructor would otherwise
  // stop at that NUL.
  const std::vector<Case> cases = {
      {"k", "k", true},
      {"k", std::nullopt, false},
      {"k", "K", false},
      {"k", "kk", false},
      {"k", "", false},
      {"kk", "k", false},
      {"", "", true},
      {"", std::nullopt, false},
      {"", " ", false},
      {"a\tb c~", "a\tb c~", true},
      // Outside 0x20-0x7E (tab aside) nothing passes, not even a configured key of such bytes.
      {"caf\xc3\xa9", "caf\xc3\xa9", false},
      {"a\x7f", "a\x7f", false},
      {std::string("a\0b", 3), std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> presented =
        c.presented ? std::optional<std::string_view>(*c.presented) : std::nullopt;
    EXPECT_EQ(auth::key_matches(presented, c.key), c.matches)
        << "key '" << c.key << "' presented '" << c.presented.value_or("<none>") << "'";
  }
}

// Every route, the unmatched ones included, sits behind the key.
TEST(ApiKeyCheck, KeyCasesOverHttp) {
  struct Case {
    std::optional<std::string> key;
    std::string target;
    Fields headers;
    unsigned status;
  };
  // No configured key leaves the route open, while an empty one demands the header with an empty
  // value. Header names match in any case; key values do not.
  const std::vector<Case> cases = {
      {std::nullopt, "/livez", {}, 200},
      {"k", "/livez", {}, 401},
      {"k", "/livez", {{"x-api-key", "k"}}, 200},
      {"k", "/livez", {{"X-API-KEY", "k"}}, 200},
      {"k", "/livez", {{"X-API-Key", "K"}}, 401},
      {"k", "/livez", {{"X-API-Key", "k "}}, 200},  // the field value's surrounding space is not part of it
      {"k", "/livez", {{"X-API-Key", "x"}, {"X-API-Key", "k"}}, 401},  // the first value counts
      {"k", "/livez", {{"Authorization", "k"}}, 401},
      {"k", "/nope", {}, 401},
      {"k", "/nope", {{"X-API-Key", "k"}}, 404},
      {"", "/livez", {}, 401},
      {"", "/livez", {{"X-API-Key", ""}}, 200},
      {"", "/livez", {{"X-API-Key", "k"}}, 401},
  };
  for (const Case& c : cases) {
    http::Router router;
    router.route("/livez", "GET", answer_with(200, "ok"));
    server::ApiServerConfig config;
    config.api_key = c.key;
    // The key is part of the server's configuration and the router is moved into it, so both are
    // built anew for each case.
    LayeredServer server(std::move(router), config);
    const auto answer = fetch(server.port(), "GET", c.target, c.headers);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << "key " << c.key.value_or("<none>") << " on " << c.target;
    // Covers the 404 as well as the 401 answers.
    if (c.status != 200) {
      EXPECT_EQ(answer->body, "") << c.target;
    }
  }
}

}  // namespace
}  // namespace corvane::api::testing
