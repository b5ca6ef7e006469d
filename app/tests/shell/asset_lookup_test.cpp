/*
 * Tests how a request path is matched to an embedded Brotli-compressed file, and how its MIME type
 * is chosen. AssetLookupTable compresses sample files at run time and lends them out as a span,
 * lookup_asset searches that span, and the tests compare the path, type, bytes or error it
 * returns. Another test goes round the table to feed in bytes that do not decompress.
 */
#include "shell/asset_lookup.hpp"

#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Owns compressed copies of the files so the table's spans stay valid.
class AssetLookupTable {
 public:
  void add(std::string path, const std::string& content) {
    std::string packed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    // Goes in as the buffer's capacity and comes back as the compressed length, to which the
    // buffer is then cut.
    std::size_t size = packed.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                          reinterpret_cast<std::uint8_t*>(packed.data()));
    packed.resize(size);
    paths_.push_back(std::move(path));
    blobs_.push_back(std::move(packed));
    // The entry must point at the stored strings, not at the locals: a short std::string keeps its
    // characters inside the object, so a view of the local would dangle after the move. The
    // uncompressed length is stored beside the packed bytes.
    const std::string& blob = blobs_.back();
    entries_.push_back({paths_.back(), {reinterpret_cast<const unsigned char*>(blob.data()), blob.size()},
                        content.size()});
  }
  // Take the span after the last add(), since a growing vector may move the entries.
  std::span<const app_lib::EmbeddedAsset> assets() const { return entries_; }

 private:
  // A deque leaves its elements in place on push_back, whereas a growing vector would move short
  // strings and break the views in entries_. A copied table would still point into the one it was
  // copied from.
  std::deque<std::string> paths_;
  std::deque<std::string> blobs_;
  std::vector<app_lib::EmbeddedAsset> entries_;
};

TEST(ShellAssetLookup, AnswersFilesPagesAndTheRoutersDocument) {
  AssetLookupTable table;
  table.add("/index.html", "<!doctype html><title>index</title>");
  table.add("/assets/index-1a2b.js", "export const x = 1;");
  table.add("/assets/a b.css", "body{}");
  table.add("/about.html", "<p>about</p>");
  table.add("/docs/index.html", "<p>docs</p>");
  table.add("/robots.txt", "User-agent: *");
  table.add("/favicon.ico", "\x00\x00\x01\x00");

  struct Case {
    const char* request;
    const char* answered_by;
    const char* mime_type;
  };
  // A path without a file tries its page forms first: /about finds /about.html and /docs/ finds
  // /docs/index.html. /settings matches neither and gets the root index, which leaves the route to
  // the page's own router. Escapes are decoded before the search, so %20 finds the name with a
  // space.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/configure/", "/index.html", "text/html"},
      {"/assets/index-1a2b.js", "/assets/index-1a2b.js", "text/javascript"},
      {"/assets/a%20b.css", "/assets/a b.css", "text/css"},
      {"/about", "/about.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/robots.txt", "/robots.txt", "text/plain"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/../index.html", "/index.html", "text/html"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.request);
    const auto served = app_lib::lookup_asset(table.assets(), test.request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->path, test.answered_by);
    EXPECT_EQ(served->mime_type, test.mime_type);
  }
  const auto script = app_lib::lookup_asset(table.assets(), "/assets/index-1a2b.js");
  ASSERT_TRUE(script);
  // The table holds packed bytes, so equality with the source text proves that the lookup
  // decompresses.
  EXPECT_EQ(script->bytes, "export const x = 1;");
}

TEST(ShellAssetLookup, WithoutAnIndexAMissingFileIsNotFound) {
  AssetLookupTable table;
  table.add("/assets/app.js", "1");
  // The root index is the last resort, so without one the error names the path asked for, less its
  // leading slash. A request for "/" is reported as index.html.
  EXPECT_EQ(app_lib::lookup_asset(table.assets(), "/settings").error(), "asset not found: settings");
  EXPECT_EQ(app_lib::lookup_asset(table.assets(), "/").error(), "asset not found: index.html");
  EXPECT_TRUE(app_lib::lookup_asset(table.assets(), "/assets/app.js"));
}

TEST(ShellAssetLookup, ADamagedEntryIsAnErrorNotGarbage) {
  static const unsigned char kNotBrotli[] = {0xff, 0xff, 0xff, 0xff};
  // The entry claims 10 bytes of content, but its four bytes are no Brotli stream. The error names
  // the entry with its slash, unlike the not-found text.
  const app_lib::EmbeddedAsset broken[] = {{"/index.html", kNotBrotli, 10}};
  const auto served = app_lib::lookup_asset(broken, "/");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset is damaged: /index.html");
}

TEST(ShellAssetMimeType, FallsBackToTheContent) {
  // The extension is matched without regard to case and decides even when the content is empty.
  // The paths below have no extension, so the content is examined: leading blanks before a tag are
  // skipped, and unrecognised bytes become application/octet-stream.
  EXPECT_EQ(app_lib::asset_mime_type("/LOGO.PNG", ""), "image/png");
  EXPECT_EQ(app_lib::asset_mime_type("/page", "  <html>"), "text/html");
  EXPECT_EQ(app_lib::asset_mime_type("/data", "{\"a\":1}"), "application/json");
  EXPECT_EQ(app_lib::asset_mime_type("/blob", "\x01\x02"), "application/octet-stream");
}

}  // namespace
