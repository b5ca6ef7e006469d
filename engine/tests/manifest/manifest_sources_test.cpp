/*
 * Loads manifests from real files and from a local HTTP server, and compares each result as one
 * line of text. The fixture starts the asynchronous loads on its runtime through `finish`, which
 * waits for them with a limit, and `outcome` turns the manifest or the error into a string. Log
 * tests hold a capture sink during the load and search its events with `logged_info`.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "manifest/manifest.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "downloader/http_client.hpp"
#include "runtime/runtime.hpp"

namespace corvane::manifest {
namespace {

using corvane::testing::HttpTestServer;
using corvane::testing::TempDir;
using namespace std::chrono_literals;

constexpr std::string_view one_service =
    R"({"version": "1", "services": {"web": {"label": "Web", "source": "https://example.invalid/web.tar.gz", "type": "static", "port": 8080}}})";

std::string outcome(const Result<Manifest>& loaded) {
  if (!loaded) return loaded.error().to_string();
  return fmt::format("source {}, {} service(s)", loaded->source.value_or("<none>"), loaded->services.size());
}

bool logged_info(const log::CaptureSink& capture, std::string_view message) {
  for (const log::Event& event : capture.events()) {
    if (event.level == log::Level::Info && event.target == "corvane::manifest::manifest" && event.message == message) {
      return true;
    }
  }
  return false;
}

class ManifestSourcesTest : public ::testing::Test {
 protected:
  template <class T>
  T finish(boost::asio::awaitable<T> operation) {
    // `use_future` turns the coroutine into a future that the test thread can wait on. An
    // exception thrown inside the operation comes out again at `get`.
    auto pending = boost::asio::co_spawn(runtime.executor(), std::move(operation), boost::asio::use_future);
    // A load that never completes ends the test with an exception instead of blocking the whole
    // suite.
    if (pending.wait_for(corvane::testing::overall_patience) != std::future_status::ready) throw std::runtime_error("the load did not finish");
    return pending.get();
  }

  std::string load_file(const std::filesystem::path& path) {
    return outcome(finish(Manifest::from_file(path.string(), runtime.blocking_pool())));
  }

  // A load the test expects to finish gets the suite's patience as its time-out.
  std::string load_url(const std::string& url, std::chrono::nanoseconds timeout = corvane::testing::patience) {
    return outcome(finish(Manifest::from_url_with_timeout(url, timeout, client)));
  }

  std::filesystem::path write(const std::string& name, std::string_view text) {
    const std::filesystem::path path = dir.path() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned. Binary mode keeps the bytes exactly as given,
    // which the invalid UTF-8 case relies on.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Must stay declared before `client`, whose initializer uses this runtime's executor. Members
  // are destroyed in reverse order, so the client also goes away first.
  runtime::Runtime runtime;
  std::shared_ptr<downloader::HttpClient> client = downloader::HttpClient::create(runtime.executor()).value();
  TempDir dir;
  HttpTestServer server;
};

TEST_F(ManifestSourcesTest, FileSourcesAreReadOnlyWhenTheyAreSmallRegularUtf8Files) {
  const std::filesystem::path good = write("good.json", one_service);
  const std::filesystem::path missing = dir.path() / "missing.json";
  const std::filesystem::path folder = dir.path() / "folder";
  std::filesystem::create_directory(folder);
  const std::filesystem::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open or read would hang
  // In UTF-8 the byte E9 opens a three-byte sequence, but a quote follows it here, so the text is
  // invalid even though its JSON structure is complete.
  const std::filesystem::path latin1 = write("latin1.json", "{\"version\": \"caf\xe9\", \"services\": {}}");
  const std::filesystem::path huge = dir.path() / "huge.json";
  { std::ofstream(huge) << ' '; }
  // One byte over the limit is the smallest size that must be refused: 33554433 bytes against the
  // 33554432 named in the message. Resizing reaches it without writing the content out.
  std::filesystem::resize_file(huge, Manifest::max_source_bytes + 1);
  const std::filesystem::path broken = write("broken.json", "{\"version\": ");

  const auto failure = [](const std::filesystem::path& path, std::string_view cause) {
    return fmt::format("File system error at '{}': Failed to read manifest file: {}", path.string(), cause);
  };
  // The text has no top-level `source`, so the path shown here was filled in by the loader.
  EXPECT_EQ(load_file(good), fmt::format("source {}, 1 service(s)", good.string()));
  EXPECT_EQ(load_file(missing), failure(missing, "No such file or directory (os error 2)"));
  EXPECT_EQ(load_file(folder), failure(folder, "not a regular file"));
  EXPECT_EQ(load_file(fifo), failure(fifo, "not a regular file"));
  EXPECT_EQ(load_file(latin1), failure(latin1, "stream did not contain valid UTF-8"));
  EXPECT_EQ(load_file(huge), failure(huge, "file exceeds 33554432 bytes"));
  // A readable file with broken content gives the same error as parsing the text directly, without
  // the path or the file system prefix.
  EXPECT_EQ(load_file(broken), outcome(Manifest::from_string("{\"version\": ")));
}

TEST_F(ManifestSourcesTest, FileLoadIsLogged) {
  log::CaptureSink capture;
  const std::filesystem::path good = write("good.json", one_service);
  load_file(good);
  EXPECT_TRUE(logged_info(capture, fmt::format("Loading manifest from file: {}", good.string())));
}

TEST_F(ManifestSourcesTest, UrlSourcesAreFetchedOverHttpOnlyAndBounded) {
  server.on("/manifest.json", {.body = std::string(one_service)});
  server.on("/huge.json", {.body = std::string(Manifest::max_source_bytes + 1, ' ')});
  server.on("/broken.json", {.body = "{\"version\": "});
  const std::string good = server.url("/manifest.json");
  const std::string huge = server.url("/huge.json");

  EXPECT_EQ(load_url(good), fmt::format("source {}, 1 service(s)", good));
  EXPECT_EQ(load_url(huge),
            fmt::format("Network error: Failed to read response from '{}': response body exceeds 33554432 bytes", huge));
  EXPECT_EQ(load_url(server.url("/broken.json")), outcome(Manifest::from_string("{\"version\": ")));
  for (const std::string refused : {"ftp://127.0.0.1/m.json", "HTTP://127.0.0.1/m.json", "file:///etc/passwd", ""}) {
    EXPECT_EQ(load_url(refused), "Configuration error: URL must start with http:// or https://") << refused;
  }
  EXPECT_EQ(server.request_count("/m.json"), 0u);
}

TEST_F(ManifestSourcesTest, UrlLoadLogsTheShortTimeout) {
  log::CaptureSink capture;
  // The scheme is refused, so this needs no network, yet the event must still be logged with the
  // requested timeout.
  load_url("ftp://example.invalid/m.json", 10s);
  EXPECT_TRUE(logged_info(capture, "Loading manifest from URL: ftp://example.invalid/m.json (timeout: 10s)"));
}

}  // namespace
}  // namespace corvane::manifest
