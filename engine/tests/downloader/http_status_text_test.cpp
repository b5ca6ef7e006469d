/*
 * Pins the text form of a status: the number, a space, then the reason phrase.
 */
#include "downloader/http_status_text.hpp"

#include <gtest/gtest.h>

namespace corvane::downloader {
namespace {

TEST(HttpStatusText, WritesTheCodeAndItsReasonPhrase) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_text(418), "418 I'm a teapot");
  EXPECT_EQ(http_status_text(304), "304 Not Modified");
  EXPECT_EQ(http_status_text(511), "511 Network Authentication Required");
  EXPECT_EQ(http_status_text(100), "100 Continue");
  // 599 has no registered phrase, so the number stays and a placeholder takes the phrase's place.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace corvane::downloader
