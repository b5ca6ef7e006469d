/*
 * Starts real servers over the fixture's content folder and compares their answers, as received by
 * a client, with tables of expected ones. Most tests write files, start a server with serve() and
 * run each row as one request, with a trace that names the row when it fails. A further serve()
 * replaces the server but keeps the files, which is how one test compares directory mode with
 * single-page mode. The last tests cover servers that cannot start and the log lines of one that
 * starts and stops.
 */
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "reconciler/static_server/static_server_fixture.hpp"

namespace corvane::reconciler::static_server {
namespace {

using http::testing::gunzip;
using http::testing::unbrotli;
using testing::kSecret;
using testing::RawResponse;

// Expected on redirects and errors as well as on files: the tables below check it on 307, 404,
// 405, 412 and 416 answers too.
constexpr std::string_view kCache = "public, max-age=31536000, immutable";

// Just over 300 KiB, with a number in each line, so that a piece lost, repeated or swapped on the
// way changes the text.
const std::string kLargeText = [] {
  std::string text;
  for (int i = 0; text.size() < 300 * 1024; ++i) text += "line " + std::to_string(i) + " of a large stylesheet\n";
  return text;
}();

class StaticServer : public testing::StaticServerFixture {
 protected:
  // The bodies tell which file answered. The config.json here differs from the runtime
  // configurations the tests set, so a test can see which of the two it got. The ranges below
  // count on main.css being six bytes long.
  void SetUp() override {
    write("index.html", "ROOT");
    write("main.css", "body{}");
    write("docs/index.html", "DOCS");
    write("config.json", "FILE CONFIG");
  }
};

TEST_F(StaticServer, ServesTheContentUnderItsMountPrefixAndConfigAtTheRoot) {
  struct Row {
    std::string root_path;
    std::string target;
    unsigned status;
    // The expected Location for a 307, otherwise the expected body.
    std::string body_or_location;
  };
  const std::string config = R"({"a":"1","b":"2"})";
  std::vector<Row> rows;
  // All four spellings mount the content at the root. There the runtime configuration and the
  // content's own config.json share one path, and the runtime configuration wins.
  for (const std::string root : {"", ".", "./", "/"}) {
    rows.push_back({root, "/", 200, "ROOT"});
    rows.push_back({root, "/main.css", 200, "body{}"});
    rows.push_back({root, "/config.json", 200, config});
    rows.push_back({root, "/docs", 307, "/docs/"});
    rows.push_back({root, "/docs/", 200, "DOCS"});
    rows.push_back({root, "/other", 404, ""});
  }
  // Below a prefix both are reachable: the runtime configuration stays at /config.json, and the
  // file is at /app/config.json. The target /apps begins with the same letters but is another path
  // segment, so it must not match.
  for (const std::string root : {"app", "/app"}) {
    rows.push_back({root, "/app", 200, "ROOT"});
    rows.push_back({root, "/app/", 200, "ROOT"});
    rows.push_back({root, "/app/main.css", 200, "body{}"});
    rows.push_back({root, "/app/docs", 307, "/app/docs/"});
    rows.push_back({root, "/app/docs?tab=2", 307, "/app/docs/?tab=2"});
    rows.push_back({root, "/app/docs/", 200, "DOCS"});
    rows.push_back({root, "/config.json", 200, config});
    rows.push_back({root, "/app/config.json", 200, "FILE CONFIG"});
    rows.push_back({root, "/main.css", 404, ""});
    rows.push_back({root, "/other", 404, ""});
    rows.push_back({root, "/apps", 404, ""});
  }
  // A trailing slash in root_path is kept in the prefix, so /app without it is a 404 here, while
  // the prefix /app answers both forms. The dot in ./app is kept as well: only /./app matches.
  rows.push_back({"/app/", "/app", 404, ""});
  rows.push_back({"/app/", "/app/", 200, "ROOT"});
  rows.push_back({"/app/", "/app/main.css", 200, "body{}"});
  rows.push_back({"./app", "/./app", 200, "ROOT"});
  rows.push_back({"./app", "/app", 404, ""});

  // Starts empty, not as "", because the first row's root_path is "" and has to count as a change.
  // Rows with the same root_path stand together, so each group needs only one server.
  std::optional<std::string> serving;
  for (const Row& row : rows) {
    if (serving != row.root_path) {
      serve({.root_path = row.root_path, .runtime_config = {{"a", "1"}, {"b", "2"}}});
      serving = row.root_path;
    }
    SCOPED_TRACE("root_path '" + row.root_path + "', " + row.target);
    std::optional<RawResponse> answer = get(row.target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, row.status);
    if (row.status == 307) {
      EXPECT_EQ(answer->header("Location"), row.body_or_location);
    } else {
      EXPECT_EQ(answer->body, row.body_or_location);
    }
    EXPECT_EQ(answer->header("Cache-Control"), kCache);
  }
}

TEST_F(StaticServer, AnswersTheRuntimeConfigurationOnlyWhenThereIsOne) {
  serve({.root_path = "/app", .runtime_config = {{"MODE", "demo"}}});
  std::optional<RawResponse> config = get("/config.json");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->body, R"({"MODE":"demo"})");
  EXPECT_EQ(config->header("Content-Type"), "application/json");
  std::optional<RawResponse> head = get("/config.json", {}, "HEAD");
  EXPECT_EQ(head->status, 200u);
  // The length of {"MODE":"demo"}, the body a GET would get: two braces, a colon and two quoted
  // words of six characters each.
  EXPECT_EQ(head->header("Content-Length"), "15");
  std::optional<RawResponse> post = get("/config.json", {}, "POST");
  EXPECT_EQ(post->status, 405u);
  EXPECT_EQ(post->header("Allow"), "GET,HEAD");
  EXPECT_EQ(post->header("Cache-Control"), kCache);

  // Without a configuration the path belongs to the content: the file, or the single-page root.
  serve({});
  EXPECT_EQ(get("/config.json")->body, "FILE CONFIG");
  // With the file gone, only the fallback to the root page can answer this path.
  std::filesystem::remove(content_ / "config.json");
  serve({.spa_mode = true});
  EXPECT_EQ(get("/config.json")->body, "ROOT");
}

TEST_F(StaticServer, DirectoryServiceAnswersRedirectsSiblingsRangesAndConditions) {
  // The .gz and .br files hold plain words, not compressed data, so the expected bodies show that
  // a sibling is sent as it is and not made from the original.
  write("style.css", "a{color:red}a{color:red}a{color:red}a{color:red}");
  write("style.css.gz", "GZIP-BYTES");
  write("app.js", "console.log('app')");
  write("app.js.br", "BROTLI-BYTES");
  write("both.txt", "plain text of both");
  write("both.txt.gz", "GZ");
  write("both.txt.br", "BR");
  write("large.css", kLargeText);
  // Modified well in the past, so the dates below fall on either side of it.
  const std::filesystem::path dated = content_ / "main.css";
  const utimbuf times{1'000'000'000, 1'000'000'000};  // 2001-09-09T01:46:40Z
  ASSERT_EQ(::utime(dated.c_str(), &times), 0);
  serve({.root_path = "/app"});

  struct Row {
    std::string name;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
    std::optional<std::string> body;  // absent: not checked
    // A header without a value must be missing from the answer, as Content-Encoding is when the
    // client accepts no encoding.
    std::vector<std::pair<std::string, std::optional<std::string>>> expected_headers;
  };
  // In the six bytes of main.css, bytes 1-3 are "ody", the last two are bytes 4-5, and a range
  // from 6 starts just past the end, hence 416. The date rows turn on the file time set above:
  // If-Modified-Since with that very second gives 304, and a day earlier gives 200.
  // If-Unmodified-Since passes with a later date and gives 412 with an earlier one.
  const std::vector<Row> rows = {
      {"directory without slash keeps the prefix and query", "GET", "/app/docs?x=1&y=2", {}, 307, std::nullopt,
       {{"Location", "/app/docs/?x=1&y=2"}}},
      {"gzip sibling with the original type", "GET", "/app/style.css", {{"Accept-Encoding", "gzip"}}, 200, "GZIP-BYTES",
       {{"Content-Encoding", "gzip"}, {"Content-Type", "text/css"}, {"Vary", "accept-encoding"}}},
      {"brotli sibling", "GET", "/app/app.js", {{"Accept-Encoding", "gzip, br"}}, 200, "BROTLI-BYTES",
       {{"Content-Encoding", "br"}, {"Content-Type", "text/javascript"}}},
      {"the preferred sibling", "GET", "/app/both.txt", {{"Accept-Encoding", "br;q=0.4, gzip;q=0.9"}}, 200, "GZ",
       {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}}},
      {"no sibling without Accept-Encoding", "GET", "/app/both.txt", {}, 200, "plain text of both",
       {{"Content-Encoding", std::nullopt}}},
      {"a byte range", "GET", "/app/main.css", {{"Range", "bytes=1-3"}}, 206, "ody",
       {{"Content-Range", "bytes 1-3/6"}}},
      {"a suffix range", "GET", "/app/main.css", {{"Range", "bytes=-2"}}, 206, "{}", {{"Content-Range", "bytes 4-5/6"}}},
      {"an unsatisfiable range", "GET", "/app/main.css", {{"Range", "bytes=6-"}}, 416, std::nullopt,
       {{"Content-Range", "bytes */6"}}},
      {"several ranges", "GET", "/app/main.css", {{"Range", "bytes=0-1,3-4"}}, 416,
       "Cannot serve multipart range requests", {}},
      {"a range of a large file", "GET", "/app/large.css", {{"Range", "bytes=100000-100009"}}, 206,
       kLargeText.substr(100000, 10), {}},
      {"not modified since", "GET", "/app/main.css", {{"If-Modified-Since", "Sun, 09 Sep 2001 01:46:40 GMT"}}, 304, "",
       {{"Last-Modified", "Sun, 09 Sep 2001 01:46:40 GMT"}}},
      {"modified since", "GET", "/app/main.css", {{"If-Modified-Since", "Sat, 08 Sep 2001 01:46:40 GMT"}}, 200,
       "body{}", {}},
      {"unmodified since a later date", "GET", "/app/main.css",
       {{"If-Unmodified-Since", "Mon, 10 Sep 2001 00:00:00 GMT"}}, 200, "body{}", {}},
      {"modified after the precondition", "GET", "/app/main.css",
       {{"If-Unmodified-Since", "Sat, 08 Sep 2001 01:46:40 GMT"}}, 412, std::nullopt, {}},
      {"HEAD", "HEAD", "/app/main.css", {}, 200, std::nullopt, {{"Content-Length", "6"}}},
      {"other methods", "POST", "/app/main.css", {}, 405, "", {{"Allow", "GET,HEAD"}}},
      {"DELETE of a missing file", "DELETE", "/app/nothing", {}, 405, "", {{"Allow", "GET,HEAD"}}},
      {"missing", "GET", "/app/nothing.css", {}, 404, "", {{"Cache-Control", std::string(kCache)}}},
      {"directory without index", "GET", "/app/empty/", {}, 404, "", {}},
      {"percent-encoded name", "GET", "/app/ma%69n.css", {}, 200, "body{}", {}},
  };
  // Has to exist for the row "directory without index", whose 404 would otherwise only be that of
  // a missing path.
  std::filesystem::create_directories(content_ / "empty");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<RawResponse> answer = get(row.target, row.headers, row.method);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, row.status);
    // An empty string is still compared: those answers must have no body at all.
    if (row.body) { EXPECT_EQ(answer->body, *row.body); }
    for (const auto& [name, value] : row.expected_headers) EXPECT_EQ(answer->header(name), value) << name;
    EXPECT_EQ(answer->header("Cache-Control"), kCache);
  }

  // A large file is streamed: whole, or compressed on the way.
  std::optional<RawResponse> large = get("/app/large.css");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->body, kLargeText);
  std::optional<RawResponse> zipped = get("/app/large.css", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->header("Content-Encoding"), "gzip");
  // The compressed length is not known when the headers go out, so the answer comes in chunks.
  EXPECT_EQ(zipped->header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(gunzip(zipped->body), kLargeText);
  std::optional<RawResponse> brotli = get("/app/large.css", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(unbrotli(brotli->body), kLargeText);
}

// Each target has to fail in both modes, though a failure looks different: directory mode answers
// 404, single-page mode answers 200 with the root page. The two links that stay inside the content
// show that links as such are not refused.
TEST_F(StaticServer, NeverServesAnythingOutsideTheContent) {
  const std::filesystem::path outside = temp_.path() / "outside";
  std::filesystem::create_symlink(outside / "secret.txt", content_ / "link-out.txt");
  std::filesystem::create_symlink(outside, content_ / "dir-out");
  std::filesystem::create_symlink("/etc/passwd", content_ / "passwd");
  std::filesystem::create_symlink(content_ / "main.css", content_ / "link-in.css");
  // A relative link is resolved from its own folder, docs, so this one leads to main.css in the
  // content folder.
  std::filesystem::create_symlink("../main.css", content_ / "docs" / "up.css");
  // The targets differ in what must be decoded before the path shows where it leads: %2e is a dot
  // and %2f a slash, while %252e decodes once to the text %2e. In the last one %00 is a NUL, at
  // which a C string would end, leaving main.css.
  const std::vector<std::string> attacks = {
      "/../outside/secret.txt",
      "/%2e%2e/outside/secret.txt",
      "/%2E%2E/outside/secret.txt",
      "/docs/../../outside/secret.txt",
      "/docs/%2e%2e/%2e%2e/outside/secret.txt",
      "/..%2foutside%2fsecret.txt",
      "/docs%2f..%2f..%2foutside%2fsecret.txt",
      "/.%2e/outside/secret.txt",
      "/..\\outside\\secret.txt",
      "/%252e%252e/outside/secret.txt",
      "//../outside/secret.txt",
      "/link-out.txt",
      "/dir-out/secret.txt",
      "/dir-out/",
      "/passwd",
      "/main.css%00.html",
  };
  for (const bool spa : {false, true}) {
    serve({.spa_mode = spa});
    for (const std::string& target : attacks) {
      SCOPED_TRACE((spa ? "single-page mode: " : "directory mode: ") + target);
      std::optional<RawResponse> answer = get(target);
      ASSERT_TRUE(answer);
      // Single-page mode answers 200 here, so the status alone would not show a leak; the body is
      // searched too. Entries of /etc/passwd contain "root:", which the expected "ROOT" does not
      // match, as the search heeds case.
      EXPECT_EQ(answer->body.find(kSecret), std::string::npos);
      EXPECT_EQ(answer->body.find("root:"), std::string::npos);
      if (spa) {
        EXPECT_EQ(answer->status, 200u);
        EXPECT_EQ(answer->body, "ROOT");
      } else {
        EXPECT_EQ(answer->status, 404u);
      }
    }
    // A link that stays inside is followed.
    EXPECT_EQ(get("/link-in.css")->body, "body{}");
    EXPECT_EQ(get("/docs/up.css")->body, "body{}");
  }
}

TEST_F(StaticServer, CompressesWhatTheClientAcceptsAndNothingElse) {
  std::string page = "<!doctype html>";
  while (page.size() < 4096) page += "<p>compressible text</p>";
  write("page.html", page);
  write("logo.png", page);  // image bytes need not be real: the type decides
  // Also an image type, but compressed, unlike the PNG with the same bytes.
  write("logo.svg", page);
  write("tiny.txt", "twenty bytes of text");
  serve({});

  struct Row {
    std::string target;
    std::string accept;
    std::optional<std::string> encoding;
    // Whether the answer names Accept-Encoding in Vary. That holds for a compressible file even
    // when it is sent plain, since another client could get it compressed and a cache has to keep
    // the two apart.
    bool vary;
  };
  // The higher q value wins, whatever the order: br at 0.6 beats gzip at 0.5 but loses to gzip at
  // 1. An encoding the server does not offer, such as deflate here, leaves the file plain, and the
  // twenty bytes of tiny.txt are sent plain even though gzip is accepted.
  const std::vector<Row> rows = {
      {"/page.html", "gzip", "gzip", true},
      {"/page.html", "br", "br", true},
      {"/page.html", "gzip;q=0.5, br;q=0.6", "br", true},
      {"/page.html", "gzip;q=1, br;q=0.6", "gzip", true},
      {"/page.html", "deflate", std::nullopt, true},
      {"/page.html", "", std::nullopt, true},
      {"/tiny.txt", "gzip", std::nullopt, false},
      {"/logo.png", "gzip, br", std::nullopt, false},
      {"/logo.svg", "gzip", "gzip", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target + " with '" + row.accept + "'");
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty accept means that the header is not sent, rather than sent with an empty value.
    if (!row.accept.empty()) headers.emplace_back("Accept-Encoding", row.accept);
    std::optional<RawResponse> answer = get(row.target, headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header("Content-Encoding"), row.encoding);
    EXPECT_EQ(answer->header("Vary") == "accept-encoding", row.vary);
    const std::string expected = row.target == "/tiny.txt" ? "twenty bytes of text" : page;
    if (row.encoding == "gzip") {
      EXPECT_EQ(gunzip(answer->body), expected);
    } else if (row.encoding == "br") {
      EXPECT_EQ(unbrotli(answer->body), expected);
    } else {
      EXPECT_EQ(answer->body, expected);
    }
  }

  // In single-page mode the PNG is "application/octet-stream", which is compressed.
  serve({.spa_mode = true});
  std::optional<RawResponse> png = get("/logo.png", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(png->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(png->header("Content-Encoding"), "gzip");
  EXPECT_EQ(gunzip(png->body), page);
}

// Single-page mode differs from directory mode in more than its fallback: /app/docs answers its
// index without a redirect, POST and DELETE get the file instead of a 405, and JavaScript has
// another content type.
TEST_F(StaticServer, SinglePageModeAnswersFilesIndexesAndTheRootPage) {
  write("assets/app.js", "let app");
  // The ending is matched by case: .HTML is not taken for .html and gets the general binary type.
  write("page.HTML", "<p>upper</p>");
  // The percent sign and the digits are part of the file's name. The request /app/my%20page.html
  // finds it, so this mode looks up the path undecoded, whereas directory mode finds main.css as
  // ma%69n.css.
  write("my%20page.html", "literal percent");
  write("data.json", "{}");
  write("notes.txt", "notes");
  write("styles/site.css", "css");
  // Makes a folder without an index page, which is answered with the root page.
  write("nodir/readme", "no index here");
  // The byte ff never occurs in UTF-8. An index that is not valid text counts as absent, so
  // /app/bad/ gets the root page too.
  write("bad/index.html", "\xff\xfe not utf-8");
  serve({.root_path = "/app", .spa_mode = true});

  struct Row {
    std::string method;
    std::string target;
    std::string body;
    std::string content_type;
  };
  const std::string html = "text/html; charset=utf-8";
  const std::vector<Row> rows = {
      {"GET", "/app", "ROOT", html},
      {"GET", "/app/", "ROOT", html},
      {"GET", "/app/index.html", "ROOT", html},
      {"GET", "/app/assets/app.js", "let app", "application/javascript"},
      {"GET", "/app/assets/app.js?v=3", "let app", "application/javascript"},
      {"GET", "/app//assets/app.js", "let app", "application/javascript"},
      {"GET", "/app/styles/site.css", "css", "text/css"},
      {"GET", "/app/data.json", "{}", "application/json"},
      {"GET", "/app/notes.txt", "notes", "text/plain"},
      {"GET", "/app/docs", "DOCS", html},
      {"GET", "/app/docs/", "DOCS", html},
      {"GET", "/app/nodir", "ROOT", html},
      {"GET", "/app/bad/", "ROOT", html},
      {"GET", "/app/settings/profile", "ROOT", html},
      {"GET", "/app/page.HTML", "<p>upper</p>", "application/octet-stream"},
      {"GET", "/app/my%20page.html", "literal percent", html},
      {"POST", "/app/assets/app.js", "let app", "application/javascript"},
      {"DELETE", "/app/notes.txt", "notes", "text/plain"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.target);
    std::optional<RawResponse> answer = get(row.target, {}, row.method);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, row.body);
    EXPECT_EQ(answer->header("Content-Type"), row.content_type);
    EXPECT_EQ(answer->header("Cache-Control"), kCache);
  }
  EXPECT_EQ(get("/app/assets/app.js", {}, "HEAD")->header("Content-Type"), "application/javascript");

  // Without a readable root page every path that names no file is a plain 404.
  write("index.html", "\xc3\x28 broken");
  for (const std::string target : {"/app/", "/app/missing", "/app/nodir", "/app/../x"}) {
    std::optional<RawResponse> answer = get(target);
    EXPECT_EQ(answer->status, 404u) << target;
    EXPECT_EQ(answer->body, "Not found");
    EXPECT_EQ(answer->header("Content-Type"), "text/plain; charset=utf-8");
  }
  // Files that exist do not depend on the root page.
  EXPECT_EQ(get("/app/notes.txt")->body, "notes");
}

TEST_F(StaticServer, FailsToSpawnWithoutContentOrPort) {
  // Spawned directly, because serve() would report the expected failure as a failed test.
  Result<RunningStaticServer> missing = spawn_static_server(
      {.service_name = "web", .content_dir = temp_.path() / "nope"}, runtime_.executor(), runtime_.blocking_pool());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "File system error at '" + (temp_.path() / "nope").string() + "': Static serve directory does not exist");

  serve({});
  log::CaptureSink logs;
  // Takes the port of the server started above, which still holds it. The address has to be the
  // same loopback address for the two to clash.
  StaticServerSettings same_port{.service_name = "web", .content_dir = content_, .port = port()};
  same_port.address = boost::asio::ip::address_v4::loopback();
  Result<RunningStaticServer> taken = spawn_static_server(same_port, runtime_.executor(), runtime_.blocking_pool());
  ASSERT_FALSE(taken);
  const std::string address = "127.0.0.1:" + std::to_string(port());
  EXPECT_EQ(taken.error().to_string(),
            "Service 'web' error: Failed to bind static server to " + address + ": Address already in use (os error 98)");
  // The failure is logged as a warning besides being returned to the caller.
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Failed to bind static server to " + address +
                                                  ": Address already in use (os error 98)"));
  // The running server is untouched.
  EXPECT_EQ(get("/")->body, "ROOT");
}

TEST_F(StaticServer, LogsItsLifeByItsAddress) {
  // Has to be in place before serve(), as the listening line is logged during the start.
  log::CaptureSink logs;
  serve({});
  // Built before stop(), which drops the server that port() reads from.
  const std::string address = "127.0.0.1:" + std::to_string(port());
  ASSERT_TRUE(get("/"));
  // Waits until the server's task is done, so the lines about its end are looked for only after
  // that.
  stop();
  EXPECT_TRUE(logs.contains(log::Level::Info, "Static server listening on http://" + address + " (max header size: 64KB)"));
  EXPECT_TRUE(logs.contains(log::Level::Debug, "Static server on " + address + " received shutdown signal"));
  EXPECT_TRUE(logs.contains(log::Level::Info, "Static server on " + address + " shut down"));
}

}  // namespace
}  // namespace corvane::reconciler::static_server
