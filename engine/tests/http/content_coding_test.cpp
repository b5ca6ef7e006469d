/*
 * Checks how accepted_codings turns an Accept-Encoding header into the list of supported codings,
 * best first. An empty list means the body goes out unencoded.
 */
#include "http/content_coding.hpp"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

using Codings = std::vector<ContentCoding>;
constexpr auto Gzip = ContentCoding::Gzip;
constexpr auto Br = ContentCoding::Brotli;

TEST(AcceptedCodings, FollowsQValuesWildcardsAndRefusals) {
  struct Case {
    std::optional<std::string_view> header;
    Codings expected;
  };
  // A wildcard covers just the codings not named themselves: in "*;q=0.5, gzip" gzip keeps weight
  // 1 and brotli gets 0.5, so gzip leads. An explicit q=0 likewise outlasts a wildcard. A bad
  // weight drops its own element and leaves the others in force.
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {"", {}},
      {"gzip", {Gzip}},
      {"br", {Br}},
      {"gzip, br", {Br, Gzip}},             // equal weights: brotli first
      {"GZIP;Q=1, Br;q=0.5", {Gzip, Br}},   // names and q ignore case
      {"br;q=0.2, gzip;q=0.8", {Gzip, Br}},
      {"gzip;q=0.001, br;q=0.002", {Br, Gzip}},
      {"gzip;q=0", {}},
      {"gzip;q=0, br", {Br}},
      {"deflate", {}},
      {"deflate, identity;q=1", {}},
      {"*", {Br, Gzip}},
      {"*;q=0.5, gzip", {Gzip, Br}},
      {"*;q=0", {}},
      {"*;q=0, gzip;q=0.1", {Gzip}},
      {"br;q=0, *", {Gzip}},
      {"gzip;q=2", {}},        // out of range: the element is dropped
      {"gzip;q=abc, br", {Br}},
      {"gzip;q=0.1234", {}},   // more than three decimals
      {" gzip ; q=0.5 ,, br ;q=0.4 ", {Gzip, Br}},
      {"x-gzip", {Gzip}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accepted_codings(c.header), c.expected) << (c.header ? std::string(*c.header) : "(absent)");
  }
}

}  // namespace
}  // namespace corvane::http
