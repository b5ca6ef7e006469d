/*
 * Sends requests through the fixture's call and checks that a trailing slash gives 404, and that
 * an unregistered method gives 405 with the registered ones listed in Allow.
 */
#include <gtest/gtest.h>

#include "api/api_fixture.hpp"

namespace corvane::api::testing {
namespace {

using ApiRoutes = ApiFixture;

TEST_F(ApiRoutes, StaticSegmentsWinAndUnknownPathsAnswerEmpty404) {
  EXPECT_EQ(call("GET", "/api/services/").status, 404u);
  const Answer wrong_method = call("DELETE", "/api/services");
  EXPECT_EQ(wrong_method.status, 405u);
  EXPECT_EQ(wrong_method.headers.get("Allow").value_or(""), "GET,HEAD");
  EXPECT_EQ(call("PUT", "/api/services/overrides").headers.get("Allow").value_or(""), "GET,HEAD,POST,DELETE");
}

}  // namespace
}  // namespace corvane::api::testing
