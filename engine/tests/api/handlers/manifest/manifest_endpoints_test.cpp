/*
 * Sends requests to the manifest routes through the fixture's call() and compares status codes and
 * bodies, mostly byte for byte. A manifest goes in by body, file or URL and is read back through
 * the GET routes, the history or the engine's desired manifest. The engine's copy and the stored
 * history are separate state, so several tests check both. Tests that depend on stored times or
 * store faults call use_clocked_engine before their first request, because it replaces the
 * fixture's engine. The last test dispatches on a router of its own, so that it can abandon a
 * request midway.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/routes/create_router.hpp"
#include "log/capture_sink.hpp"
#include "runtime/with_timeout.hpp"
#include "orchestrator/store/store_fixture.hpp"
#include "support/http_test_server.hpp"
#include "support/wait_until.hpp"

namespace corvane::api::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using nlohmann::json;
using orchestrator::store::StoreStep;
using orchestrator::store::testing::ScriptedFaults;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One binary service per name; `extra` goes into the first service's definition.
std::string manifest_body(const std::string& version, const std::vector<std::string>& names = {"api"},
                          const std::string& extra = "") {
  // The text is joined without escaping, so versions and names must not hold quotes or
  // backslashes. An empty name list gives `"services":{}`.
  std::string services;
  for (const std::string& name : names) {
    // Read before anything is appended in this round: the text is empty only for the first name,
    // which decides both the comma and where `extra` goes.
    const bool first = services.empty();
    if (!first) services += ",";
    // `extra` lands behind the last field, so it must bring its own leading comma, as in
    // `,"depends_on":["ghost"]`. The empty label lets tests see the engine fill one in from the
    // key: "api" becomes "Api".
    services += "\"" + name + "\":{\"source\":\"http://127.0.0.1:9/" + name +
                ".tar.gz\",\"label\":\"\",\"type\":\"binary\",\"binary\":\"bin/" + name + "\"" + (first ? extra : "") + "}";
  }
  return "{\"version\":\"" + version + "\",\"services\":{" + services + "}}";
}

// Written without an indent, the one-key object has no spaces and can be compared with a response
// body byte for byte. Building it through json also escapes quotes and backslashes in paths.
std::string error_body(const std::string& error) { return json{{"error", error}}.dump(); }

class ManifestEndpoints : public ApiFixture {
 protected:
  // An engine whose history times come from the test's clock.
  void use_clocked_engine(std::shared_ptr<orchestrator::store::StoreFaults> faults = nullptr) {
    // Starting from engine_runtime() keeps the fixture's other settings. The clock is handed over
    // by address, so advancing clock_ later moves the time of the engine already built.
    orchestrator::core::OrchestratorRuntime runtime = engine_runtime();
    runtime.clock = &clock_;
    runtime.store_faults = std::move(faults);
    use_engine(make_engine(default_config(), std::move(runtime)));
  }

  fs::path write_file(const std::string& name, const std::string& text) {
    // Truncating lets a second call with the same name replace the text, which the refresh test
    // relies on. The temporary stream closes at the end of its statement, so the text is written
    // out before the path is returned.
    const fs::path file = root() / name;
    std::ofstream(file, std::ios::trunc) << text;
    return file;
  }

  // Returns the versions in the order the route lists them. The status check does not stop the
  // helper, so an error body ends in an exception from at("data").
  std::vector<std::string> history_versions() {
    const Answer history = call("GET", "/api/manifest/history");
    EXPECT_EQ(history.status, 200u);
    std::vector<std::string> versions;
    // Kept in a named variable because the loop walks a reference into it; a temporary document
    // could be gone before the first entry is read.
    const json listed = json::parse(history.body);
    for (const json& entry : listed.at("data")) versions.push_back(entry.at("version"));
    return versions;
  }
};

TEST_F(ManifestEndpoints, AFreshEngineHasNoManifestAnEmptyHistoryAndNothingToRefresh) {
  const Answer current = call("GET", "/api/manifest");
  EXPECT_EQ(current.status, 404u);
  EXPECT_EQ(current.body, R"({"error":"No manifest available"})");
  EXPECT_EQ(current.headers.get("Content-Type").value_or(""), "application/json");

  const Answer history = call("GET", "/api/manifest/history");
  EXPECT_EQ(history.status, 200u);
  EXPECT_EQ(history.body, R"({"data":[],"total":0})");

  // With nothing loaded, a refresh is an engine error and answers 500 with the route's prefix,
  // unlike the 404 of the plain GET.
  const Answer refresh = call("POST", "/api/manifest/refresh");
  EXPECT_EQ(refresh.status, 500u);
  EXPECT_EQ(refresh.body, R"({"error":"Failed to refresh manifest: Configuration error: No manifest currently loaded"})");
}

// Every refusal of the three body routes, and the handlers' own checks before the engine is called.
TEST_F(ManifestEndpoints, BodyRefusalsAndPathChecksAnswerTheirExactErrorsAndChangeNothing) {
  // The brackets balance, so this is well-formed JSON and only its nesting can be the reason for a
  // refusal. It is 129 levels deep as a whole body and 130 as the value of "x" inside an object.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  struct Case {
    std::string target;
    std::string body;
    Headers headers;
    unsigned status;
    std::string error;
  };
  const Headers json_type{{"Content-Type", "application/json"}};
  const Headers text_type{{"Content-Type", "text/plain"}};
  // The URL and file routes answer a badly shaped body with this same text; their own prefixes,
  // "from URL" and "from file", appear only once a load has been tried.
  const std::string invalid_format = "Failed to set manifest: Invalid manifest format";
  const std::vector<Case> cases = {
      {"/api/manifest", manifest_body("1"), text_type, 415, "Content-Type header is required for JSON requests"},
      {"/api/manifest/url", R"({"url":"http://x/"})", text_type, 415, "Content-Type header is required for JSON requests"},
      {"/api/manifest/file", R"({"path":"/m.json"})", text_type, 415, "Content-Type header is required for JSON requests"},
      {"/api/manifest", "", json_type, 400, "Malformed JSON syntax"},
      {"/api/manifest", R"({"version":"1","services":{)", json_type, 400, "Malformed JSON syntax"},
      {"/api/manifest", R"({"version":"1","services":{},"x":)" + deep + "}", json_type, 400, "Malformed JSON syntax"},
      {"/api/manifest", "{\"version\":\"\xff\",\"services\":{}}", json_type, 400, "Malformed JSON syntax"},
      {"/api/manifest/url", "{\"url\":\"http://x/\xc3\"}", json_type, 400, "Malformed JSON syntax"},
      {"/api/manifest/file", deep, json_type, 400, "Malformed JSON syntax"},
      {"/api/manifest", R"({"version":"1"})", json_type, 400, invalid_format},
      {"/api/manifest", R"({"version":1,"services":{}})", json_type, 400, invalid_format},
      {"/api/manifest", R"({"version":"1","version":"2","services":{}})", json_type, 400, invalid_format},
      {"/api/manifest/url", R"({"url":5})", json_type, 400, invalid_format},
      {"/api/manifest/url", R"({"path":"http://x/"})", json_type, 400, invalid_format},
      {"/api/manifest/url", R"({"url":"http://a/","url":"http://b/"})", json_type, 400, invalid_format},
      {"/api/manifest/url", R"(["http://a/","http://b/"])", json_type, 400, invalid_format},
      {"/api/manifest/file", R"({"url":"/m.json"})", json_type, 400, invalid_format},
      {"/api/manifest/file", R"([5])", json_type, 400, invalid_format},
      {"/api/manifest/url", R"({"url":"HTTP://127.0.0.1/m.json"})", json_type, 400, "Only HTTP/HTTPS URLs are allowed"},
      {"/api/manifest/url", R"({"url":"ftp://127.0.0.1/m.json"})", json_type, 400, "Only HTTP/HTTPS URLs are allowed"},
      {"/api/manifest/url", R"({"url":""})", json_type, 400, "Only HTTP/HTTPS URLs are allowed"},
      {"/api/manifest/file", R"({"path":"../etc/m.json"})", json_type, 400, "Path traversal is not allowed"},
      {"/api/manifest/file", R"({"path":"/srv/a..b/m.json"})", json_type, 400, "Path traversal is not allowed"},
      {"/api/manifest/file", R"({"path":"etc/m.json"})", json_type, 400, "Only absolute paths are allowed"},
      {"/api/manifest/file", R"({"path":""})", json_type, 400, "Only absolute paths are allowed"},
  };
  // The target and body are added to each failure message, since all rows fail on the same source
  // lines.
  for (const Case& c : cases) {
    const Answer answer = call("POST", c.target, c.body, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(answer.body, error_body(c.error)) << c.target << " " << c.body;
  }
  // A body over the size limit gets a text of its own and status 400, on all three routes alike.
  for (const char* target : {"/api/manifest", "/api/manifest/url", "/api/manifest/file"}) {
    const Answer oversized = call_oversized("POST", target);
    EXPECT_EQ(oversized.status, 400u) << target;
    EXPECT_EQ(oversized.body, R"({"error":"Invalid JSON request"})") << target;
  }
  // The GET covers the stored history and desired() the engine's own copy; one can change without
  // the other, as the store failure test shows.
  EXPECT_EQ(call("GET", "/api/manifest").status, 404u);
  EXPECT_FALSE(desired(*engine())) << "no refusal reached the engine";
}

TEST_F(ManifestEndpoints, ASetAnswers201ForANewVersionAnd200ForOneTheHistoryHolds) {
  // The test's clock is needed because applied_at is compared with an exact time below.
  use_clocked_engine();
  const Answer first = call("POST", "/api/manifest", manifest_body("1.0"));
  EXPECT_EQ(first.status, 201u);
  // The answer to a set is the resolved manifest before storing, which is why it has no applied_at
  // while the later GET does.
  const json applied = json::parse(first.body);
  EXPECT_FALSE(applied.contains("applied_at")) << "the body had none";
  EXPECT_FALSE(applied.contains("source"));
  EXPECT_EQ(applied.at("services").at("api").at("name"), "api") << "resolved: names filled from the keys";
  EXPECT_EQ(applied.at("services").at("api").at("label"), "Api");

  // Each set gets a second of its own, so the four are stored at 0, 1, 2 and 3 seconds and their
  // order in the history is certain.
  clock_.advance(1s);
  EXPECT_EQ(call("POST", "/api/manifest", manifest_body("1.0")).status, 200u);
  clock_.advance(1s);
  EXPECT_EQ(call("POST", "/api/manifest", manifest_body("1.0.0")).status, 201u) << "versions compare byte for byte";
  clock_.advance(1s);
  // A known version with other services still answers 200 and replaces the stored entry instead of
  // adding a second one.
  EXPECT_EQ(call("POST", "/api/manifest", manifest_body("1.0", {"web"})).status, 200u);

  // "1.0" was stored again at 3 seconds and "1.0.0" at 2, so the two entries come back in this
  // order, newest first.
  EXPECT_EQ(history_versions(), (std::vector<std::string>{"1.0", "1.0.0"}));
  const Answer current = call("GET", "/api/manifest");
  EXPECT_EQ(current.status, 200u);
  const json stored = json::parse(current.body);
  EXPECT_EQ(stored.at("applied_at"), "2025-01-01T00:00:03Z") << "the time it was stored";
  EXPECT_TRUE(stored.at("services").contains("web"));
  EXPECT_EQ(stored.at("services").at("web").at("label"), "Web");
}

TEST_F(ManifestEndpoints, TheHistoryListsNewestFirstAndAVersionThatLeftTheNewestTenIsNewAgain) {
  use_clocked_engine();
  // Eleven versions are set, with v0 stored at second 0 and v10 at second 10. Ten are kept, so v0
  // has dropped out and v1 is the oldest left.
  for (int i = 0; i <= 10; ++i) {
    ASSERT_EQ(call("POST", "/api/manifest", manifest_body("v" + std::to_string(i))).status, 201u);
    clock_.advance(1s);
  }
  const Answer history = call("GET", "/api/manifest/history");
  const json listed = json::parse(history.body);
  ASSERT_EQ(listed.at("total"), 10);
  ASSERT_EQ(listed.at("data").size(), 10u);
  EXPECT_EQ(listed.at("data").front().at("version"), "v10");
  EXPECT_EQ(listed.at("data").back().at("version"), "v1");
  EXPECT_EQ(listed.at("data").front().at("applied_at"), "2025-01-01T00:00:10Z");

  // Since v0 is no longer in the history it counts as new: 201 instead of 200, and a place at the
  // front.
  EXPECT_EQ(call("POST", "/api/manifest", manifest_body("v0")).status, 201u);
  EXPECT_EQ(history_versions().front(), "v0");
}

TEST_F(ManifestEndpoints, StoreFailuresAnswerWithTheirRoutesPrefix) {
  auto faults = std::make_shared<ScriptedFaults>();
  // One scan fault for each of the two GET requests below, then a write fault bound to the key of
  // version "1". The requests must keep this order to meet the fault meant for them.
  faults->fail(StoreStep::Scan);
  faults->fail(StoreStep::Scan);
  faults->fail(StoreStep::Put, "injected fault", "manifest:1");
  use_clocked_engine(faults);

  const Answer current = call("GET", "/api/manifest");
  EXPECT_EQ(current.status, 500u);
  EXPECT_EQ(current.body, R"({"error":"Failed to get manifest: State error: Failed to scan manifests: injected fault"})");
  const Answer history = call("GET", "/api/manifest/history");
  EXPECT_EQ(history.status, 500u);
  EXPECT_EQ(history.body, R"({"error":"Failed to list manifests: State error: Failed to scan manifests: injected fault"})");

  // A store failure answers 400 on this route but 500 on the two reads. The 400 does not mean that
  // nothing changed: the engine already holds the new manifest, as the checks below show.
  const Answer set = call("POST", "/api/manifest", manifest_body("1"));
  EXPECT_EQ(set.status, 400u);
  EXPECT_EQ(set.body, R"({"error":"Failed to set manifest: State error: Failed to store manifest: injected fault"})");
  ASSERT_TRUE(desired(*engine())) << "the append failed after the desired manifest was replaced";
  EXPECT_EQ(desired(*engine())->version, "1");
}

TEST_F(ManifestEndpoints, TheBodyIsAppliedUncheckedWhileAFileLoadChecksTheSameDocument) {
  // "ghost" is not among the services, so the dependency points nowhere. The body route accepts it
  // with 201.
  const std::string dangling = manifest_body("1", {"api"}, R"(,"depends_on":["ghost"])");
  EXPECT_EQ(call("POST", "/api/manifest", dangling).status, 201u);

  // The very same text goes through the file route, so the different answer can only come from the
  // way it was loaded.
  const fs::path file = write_file("dangling.json", dangling);
  const Answer loaded = call("POST", "/api/manifest/file", json{{"path", file.string()}}.dump());
  EXPECT_EQ(loaded.status, 400u);
  EXPECT_EQ(loaded.body, error_body("Failed to set manifest from file: Manifest error: Service 'api' depends on "
                                    "'ghost' which does not exist in manifest"));
}

TEST_F(ManifestEndpoints, AServiceKeyGivenTwiceKeepsItsLaterDefinition) {
  // A repeated service key is accepted and the later one wins, whereas a repeated top-level
  // "version" is refused as an invalid format in the table of refusals above.
  const std::string twice = R"({"version":"1","services":{"api":{"label":"","type":"binary","binary":"bin/first","source":"s"},)"
                            R"("api":{"label":"","type":"binary","binary":"bin/second","source":"s"}}})";
  const Answer answer = call("POST", "/api/manifest", twice);
  EXPECT_EQ(answer.status, 201u);
  EXPECT_EQ(json::parse(answer.body).at("services").at("api").at("binary"), "bin/second");
}

// A manifest file is read only when it is a regular file, and only up to its limit: a device or a
// FIFO without a writer is refused at once instead of holding the request or filling memory.
TEST_F(ManifestEndpoints, AFileLoadRefusesDevicesFifosFoldersAndOversizedFiles) {
  // Opening a FIFO for reading normally blocks until a writer appears, so a load that simply
  // opened it would hang this test. Mode 0600 gives the owner access, which rules out a permission
  // error as the cause.
  const fs::path fifo = root() / "manifest.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = root() / "huge.json";
  // resize_file needs an existing file, so an empty one is created first.
  std::ofstream(huge).close();
  // One byte over the limit, 33554433 against 33554432, is the smallest size that must be refused.
  // Growing the file this way writes no data.
  fs::resize_file(huge, corvane::manifest::Manifest::max_source_bytes + 1);  // sparse

  struct Case {
    std::string path;
    std::string cause;
  };
  // /dev/zero never reaches an end and reports no useful size, so it has to be refused by its file
  // type; the size limit alone is tested by the last row.
  const std::vector<Case> cases = {
      {"/dev/zero", "not a regular file"},
      {fifo.string(), "not a regular file"},
      {root().string(), "not a regular file"},
      {huge.string(), "file exceeds 33554432 bytes"},
  };
  for (const Case& c : cases) {
    const Answer answer = call("POST", "/api/manifest/file", json{{"path", c.path}}.dump());
    EXPECT_EQ(answer.status, 400u) << c.path;
    EXPECT_EQ(answer.body, error_body("Failed to set manifest from file: File system error at '" + c.path +
                                      "': Failed to read manifest file: " + c.cause))
        << c.path;
  }
  EXPECT_FALSE(desired(*engine()));
}

TEST_F(ManifestEndpoints, AFileLoadRecordsItsSourceAndARefreshReadsTheFileAgain) {
  // The quotes keep the version a YAML string; a bare 1 would be a number.
  const fs::path file = write_file("manifest.yaml", "version: '1'\nservices: {}\n");
  const Answer loaded = call("POST", "/api/manifest/file", json{{"path", file.string()}}.dump());
  // A file load answers 200 even for a version the history has not seen, unlike the 201 of a set
  // by body.
  EXPECT_EQ(loaded.status, 200u);
  EXPECT_EQ(json::parse(loaded.body).at("source"), file.string());

  // The same path now holds version 2, so the refresh can only report "2" if it reads the file
  // again from the recorded source.
  write_file("manifest.yaml", "version: '2'\nservices: {}\n");
  const Answer refreshed = call("POST", "/api/manifest/refresh");
  EXPECT_EQ(refreshed.status, 200u);
  EXPECT_EQ(json::parse(refreshed.body).at("version"), "2");
  EXPECT_FALSE(json::parse(call("GET", "/api/orchestrator/status").body).at("last_manifest_refresh_at").is_null());

  // With the source gone the refresh fails with 500, but it must not drop the manifest loaded
  // before.
  fs::remove(file);
  const Answer gone = call("POST", "/api/manifest/refresh");
  EXPECT_EQ(gone.status, 500u);
  EXPECT_EQ(gone.body, error_body("Failed to refresh manifest: File system error at '" + file.string() +
                                  "': Failed to read manifest file: No such file or directory (os error 2)"));
  EXPECT_EQ(json::parse(call("GET", "/api/manifest").body).at("version"), "2") << "the stored entry stays";
}

// A manifest set by body has no source recorded, so there is nothing to load again. The message
// differs from the one a fresh engine gives, where no manifest is loaded at all.
TEST_F(ManifestEndpoints, ARefreshOfAManifestWithoutSourceFails) {
  ASSERT_EQ(call("POST", "/api/manifest", manifest_body("1")).status, 201u);
  const Answer refresh = call("POST", "/api/manifest/refresh");
  EXPECT_EQ(refresh.status, 500u);
  EXPECT_EQ(refresh.body,
            R"({"error":"Failed to refresh manifest: Configuration error: Cannot refresh manifest: no source URL available"})");
}

TEST_F(ManifestEndpoints, AUrlLoadAppliesTheServedDocumentAndReportsFetchFailures) {
  corvane::testing::HttpTestServer server;
  server.on("/manifest.yaml", {200, {}, "version: remote\nservices: {}\n"});
  server.on("/missing.yaml", {404, {}, "no"});
  const std::string url = server.url("/manifest.yaml");

  // A one-element array is accepted in place of the object with a "url" key; the request for the
  // missing document below uses the object form.
  const Answer loaded = call("POST", "/api/manifest/url", json::array({url}).dump());
  EXPECT_EQ(loaded.status, 200u) << loaded.body;
  const json manifest = json::parse(loaded.body);
  EXPECT_EQ(manifest.at("version"), "remote");
  EXPECT_EQ(manifest.at("source"), url);
  // One load makes exactly one request to the server.
  EXPECT_EQ(server.request_count("/manifest.yaml"), 1u);

  const std::string missing = server.url("/missing.yaml");
  const Answer failed = call("POST", "/api/manifest/url", json{{"url", missing}}.dump());
  EXPECT_EQ(failed.status, 400u);
  EXPECT_EQ(failed.body, error_body("Failed to set manifest from URL: Network error: HTTP 404 Not Found from '" + missing + "'"));

  const Answer bare = call("POST", "/api/manifest/url", R"({"url":"https://"})");
  EXPECT_EQ(bare.status, 400u);
  EXPECT_TRUE(json::parse(bare.body).at("error").get<std::string>().starts_with("Failed to set manifest from URL: "))
      << bare.body;
  // Neither failed load replaced the manifest from the first one.
  EXPECT_EQ(json::parse(call("GET", "/api/manifest").body).at("source"), url);
}

// The engine call of a set runs in a task of its own: a request given up while the document is
// still being fetched does not cancel the load, and its outcome is logged.
TEST_F(ManifestEndpoints, ALoadWhoseRequestIsGivenUpStillRunsToItsEnd) {
  // In place before the request starts, so the outcome cannot be logged unseen.
  log::CaptureSink logs;
  corvane::testing::HttpTestServer server;
  server.on("/slow.yaml", {200, {}, "version: late\nservices: {}\n"});
  // Held before the request is sent; otherwise a quick answer could beat the 50 ms limit and
  // nothing would be given up.
  server.hold("/slow.yaml");

  // call() returns only complete answers, so the test dispatches on its own router over the same
  // engine, where it can put a time limit around the handler.
  http::Router router = routes::create_router(handlers::ApiState{engine()});
  http::Request request;
  request.method = "POST";
  http::set_target(request, "/api/manifest/url");
  request.headers.add("Content-Type", "application/json");
  request.body = json{{"url", server.url("/slow.yaml")}}.dump();
  bool given_up = false;
  // The coroutine captures locals by reference, so the lambda and everything it uses must stay
  // alive until run() returns.
  auto give_up = [&]() -> boost::asio::awaitable<void> {
    const http::Router::Selection selection = router.select(request.method, request.path);
    // When 50 ms pass without an answer the result holds an error instead of a response, and that
    // is what marks the request as given up.
    Result<http::Response> answer = co_await runtime::with_timeout(router.dispatch(selection, request), 50ms, "request");
    given_up = !answer;
  };
  ASSERT_TRUE(run(give_up()));
  ASSERT_TRUE(given_up) << "the fetch is held, so the request cannot have been answered";

  // The fetch must have reached the server before the release, which proves that the load outlived
  // its request.
  ASSERT_TRUE(server.wait_until_held("/slow.yaml", 1));
  server.release("/slow.yaml");
  const std::string outcome = "Manifest load from URL finished after its request was given up";
  // Nobody receives an answer any more, so the log line is the only signal that the load has
  // ended. The checks below must wait for it.
  EXPECT_TRUE(corvane::testing::wait_until([&] { return logs.contains(log::Level::Warn, outcome); }));
  ASSERT_TRUE(desired(*engine()));
  EXPECT_EQ(desired(*engine())->version, "late");
  EXPECT_EQ(json::parse(call("GET", "/api/manifest").body).at("version"), "late");
}

}  // namespace
}  // namespace corvane::api::testing
