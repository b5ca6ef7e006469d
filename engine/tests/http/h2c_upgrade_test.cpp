/*
 * Checks which HTTP/1.1 requests may switch to cleartext HTTP/2, how their settings value is
 * decoded, and what is left of the request after the switch. Requests are built in memory from
 * name and value pairs, so no socket or running server is needed. h2c_upgrade_settings judges the
 * whole request and gives a payload or nullopt, while decode_http2_settings judges the header
 * value alone. The first two tests take them one at a time, and the third puts one oversized value
 * through both.
 */
#include "http/h2c_upgrade.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

// ENABLE_PUSH 0; MAX_CONCURRENT_STREAMS 100, INITIAL_WINDOW_SIZE 32 MiB, ENABLE_PUSH 0 (curl's).
constexpr std::string_view kPushOff = "AAIAAAAA";
constexpr std::string_view kCurlSettings = "AAMAAABkAAQCAAAAAAIAAAAA";

// Takes the fields by value so the loop can move strings out of its own copy, which leaves a
// caller's table intact. Versions are two digits: 11 for HTTP/1.1, 10 for HTTP/1.0.
Request h2c_upgrade_test_request(std::vector<std::pair<std::string, std::string>> fields, unsigned version = 11) {
  Request request;
  request.method = "GET";
  request.version = version;
  set_target(request, "/");
  // add is called once per pair, so a repeated name stays repeated; the cases with two Connection
  // or two HTTP2-Settings lines depend on it.
  for (auto& [name, value] : fields) request.headers.add(std::move(name), std::move(value));
  return request;
}

TEST(H2cUpgradeRequest, OnlyAnAcceptableRequestSwitches) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const Fields asks = {{"Connection", "Upgrade, HTTP2-Settings"}, {"Upgrade", "h2c"},
                       {"HTTP2-Settings", std::string(kCurlSettings)}};
  const auto with = [&](Fields extra) {
    Fields all = asks;
    for (auto& field : extra) all.push_back(std::move(field));
    return all;
  };
  // The name is compared exactly, so it must be spelled as in asks; another case would remove
  // nothing.
  const auto without = [&](std::string_view name) {
    Fields all;
    for (const auto& field : asks) {
      if (field.first != name) all.push_back(field);
    }
    return all;
  };
  struct Case {
    std::string name;
    Fields fields;
    bool switches;
    unsigned version = 11;
    bool has_body = false;
  };
  const std::vector<Case> cases = {
      {"as curl asks", asks, true},
      {"names and tokens in another case", {{"connection", "upgrade,http2-settings"}, {"UPGRADE", "H2C"},
                                            {"http2-settings", std::string(kPushOff)}}, true},
      {"h2c among other protocols, Connection in two lines",
       {{"Connection", "keep-alive, Upgrade"}, {"Connection", "HTTP2-Settings"}, {"Upgrade", "websocket, h2c"},
        {"HTTP2-Settings", std::string(kPushOff)}}, true},
      {"with a body", asks, false, 11, true},
      {"over HTTP/1.0", asks, false, 10},
      {"another protocol", {{"Connection", "Upgrade, HTTP2-Settings"}, {"Upgrade", "websocket"},
                            {"HTTP2-Settings", std::string(kPushOff)}}, false},
      {"h2, which needs TLS", {{"Connection", "Upgrade, HTTP2-Settings"}, {"Upgrade", "h2"},
                               {"HTTP2-Settings", std::string(kPushOff)}}, false},
      {"no HTTP2-Settings", without("HTTP2-Settings"), false},
      {"two HTTP2-Settings", with({{"HTTP2-Settings", std::string(kPushOff)}}), false},
      {"Connection without HTTP2-Settings",
       {{"Connection", "Upgrade"}, {"Upgrade", "h2c"}, {"HTTP2-Settings", std::string(kPushOff)}}, false},
      {"no Connection", without("Connection"), false},
      {"no Upgrade", without("Upgrade"), false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> settings =
        h2c_upgrade_settings(h2c_upgrade_test_request(c.fields, c.version), c.has_body);
    // Only the decision is compared here; the decoded bytes have their own test below.
    EXPECT_EQ(settings.has_value(), c.switches) << c.name;
  }
}

TEST(H2cUpgradeRequest, SettingsMustDecodeToValidEntries) {
  struct Case {
    std::string value;
    std::optional<std::string> payload;
  };
  // Expected payloads pass their length of 6 because they contain zero bytes: built from the
  // literal alone, the string would stop at the first of them.
  const std::vector<Case> cases = {
      {"AAIAAAAA", std::string("\x00\x02\x00\x00\x00\x00", 6)},
      {" AAIAAAAA ", std::string("\x00\x02\x00\x00\x00\x00", 6)},
      // A setting this side does not know is ignored, as in a SETTINGS frame.
      {"AJkAAAAH", std::string("\x00\x99\x00\x00\x00\x07", 6)},
      {"", std::nullopt},
      {"AAIAAAA", std::nullopt},        // five bytes: not whole entries
      {"AAIAAAA+", std::nullopt},       // base64, not base64url
      {"AAIA AAA", std::nullopt},
      {"AAIAAAAC", std::nullopt},       // ENABLE_PUSH 2
      {"AASAAAAA", std::nullopt},       // INITIAL_WINDOW_SIZE 2^31
      {"AAUAAABk", std::nullopt},       // MAX_FRAME_SIZE 100
  };
  for (const Case& c : cases) EXPECT_EQ(decode_http2_settings(c.value), c.payload) << "'" << c.value << "'";
}

// Found by h2c_upgrade_fuzz: nghttp2 refuses an upgrade whose SETTINGS carry more than 32 entries,
// so a request with more must be answered in HTTP/1.1 rather than switched and then dropped.
TEST(H2cUpgradeRequest, SettingsOfMoreEntriesThanTheSessionTakesAreRefused) {
  // "AAIAAAAA" is ENABLE_PUSH 0: eight characters, exactly one 6-byte entry.
  std::string thirty_two;
  // Eight base64url characters carry 48 bits, so the pieces join without padding: 32 of them make
  // 256 characters and 192 bytes.
  for (int i = 0; i < 32; ++i) thirty_two += "AAIAAAAA";
  const auto taken = decode_http2_settings(thirty_two);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 32u * 6);
  EXPECT_EQ(decode_http2_settings(thirty_two + "AAIAAAAA"), std::nullopt);
  // The same 33 entries inside an otherwise acceptable request, to show that the limit also
  // decides the switch.
  const Request request = h2c_upgrade_test_request(
      {{"Upgrade", "h2c"}, {"Connection", "Upgrade, HTTP2-Settings"}, {"HTTP2-Settings", thirty_two + "AAIAAAAA"}});
  EXPECT_EQ(h2c_upgrade_settings(request, false), std::nullopt);
}

TEST(H2cUpgradeRequest, TheSwitchedRequestLosesTheFieldsThatAskedForIt) {
  Request request = h2c_upgrade_test_request(
      {{"Host", "localhost"}, {"Connection", "Upgrade, HTTP2-Settings"}, {"Upgrade", "h2c"},
       {"HTTP2-Settings", std::string(kPushOff)}, {"Accept", "*/*"}});
  drop_upgrade_fields(request);
  // Compared as a list, so the remaining fields must also keep their order.
  const std::vector<Headers::Field> left = {{"Host", "localhost"}, {"Accept", "*/*"}};
  EXPECT_EQ(request.headers.fields(), left);
}

}  // namespace
}  // namespace corvane::http
