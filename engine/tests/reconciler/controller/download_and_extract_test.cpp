/*
 * Drives ServiceController::download_and_extract against a local HTTP server and checks its
 * answers, the recorded outcome and what is left in the cache. A call does not wait for the
 * transfer: it starts a background task and returns an error saying so, and a later call returns
 * the folder once the content is there. The tests therefore call, wait for the task to end, then
 * look at the entry or call again. Holding a path on the server keeps a transfer unfinished for as
 * long as a test needs it.
 */
#include "reconciler/controller/service_controller.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <new>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "reconciler/controller/archive_file_name.hpp"
#include "reconciler/sample_markers.hpp"
#include "support/archive_builder.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/run_with_deadline.hpp"

namespace corvane::reconciler::controller {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using corvane::testing::HttpTestServer;
using corvane::testing::ScriptedResponse;
using corvane::test_support::ArchiveBuilder;
using runtime::testing::run_with_deadline;
using namespace std::chrono_literals;

// A coroutine of its own rather than a capturing lambda: the task outlives the statement that starts it.
awaitable<void> download_into(ServiceController& controller, manifest::Service web, Result<fs::path>& out) {
  // The service is a parameter by value and lives in the coroutine's frame. The controller and the
  // result are references, so the caller must keep both until the task has ended.
  out = co_await controller.download_and_extract(web);
}

// A controller over fresh data and cache folders, removed at the end.
class DownloadAndExtract : public ::testing::Test {
 protected:
  // The cache folder is not created here; a test below relies on its absence to show that a
  // refused name touched nothing.
  DownloadAndExtract() {
    auto store = InstanceStore::create(root_ / "data", runtime_.blocking_pool());
    EXPECT_TRUE(store);
    controller_ = std::make_unique<ServiceController>(
        *store, root_ / "data", root_ / "cache",
        ControllerRuntime{runtime_.executor(), runtime_.blocking_pool(), download_timeout_});
    server_.on("/web.tar.gz", ScriptedResponse{.body = ArchiveBuilder().file("bin/server", "#!/bin/sh\n", 0755).tar_gz()});
  }

  manifest::Service service(std::string path = "/web.tar.gz") const {
    manifest::Service web;
    web.name = "web";
    web.source = server_.url(path);
    return web;
  }

  // Runs one call of download_and_extract to its result.
  Result<fs::path> call(const manifest::Service& web) {
    // Starts out as a failure, so a coroutine that never finishes cannot pass for a success.
    Result<fs::path> result = fail(CorvaneError::state("not run"));
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
      result = co_await controller_->download_and_extract(web);
    }()));
    return result;
  }

  // A fresh controller over the same folders and store.
  void rebuild_controller(std::shared_ptr<downloader::HttpClient> client = nullptr) {
    // The new controller is built before the old one is destroyed, so the store can still be taken
    // from the old one. The time-out and the limit are read here: a test must set them before it
    // rebuilds, or the change has no effect.
    controller_ = std::make_unique<ServiceController>(
        controller_->store(), root_ / "data", root_ / "cache",
        ControllerRuntime{.executor = runtime_.executor(), .blocking_pool = runtime_.blocking_pool(),
                          .download_timeout = download_timeout_, .http_client = std::move(client),
                          .max_parallel_downloads = max_parallel_downloads_});
  }

  // Waits until the background task of the service has recorded its outcome.
  void wait_for_task(std::string name = "web") {
    // Waits for the end, not for success: a failed download also stops counting as running. Before
    // a download was started this returns at once, so it belongs after the call.
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
      auto ended = [&]() -> awaitable<bool> { co_return !co_await controller_->is_downloading(name); };
      EXPECT_TRUE(co_await corvane::testing::co_wait_until(ended));
    }()));
  }

  std::optional<DownloadResult> entry() {
    std::optional<DownloadResult> found;
    // Asks for the service named web only; a test that uses other names has to check them in
    // another way.
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
      found = co_await controller_->download_result("web");
    }()));
    return found;
  }

  // Everything below the cache folder, as paths relative to it.
  std::vector<std::string> cache_contents() const {
    // A missing cache folder gives an empty list, since the iterator reports through the error
    // code and is then at its end. Sorting is needed because directory order is not defined.
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_ / "cache", ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      paths.push_back(fs::relative(it->path(), root_ / "cache").string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // The folder depends on the source, so another source gets another folder. The name web is fixed
  // here.
  std::string hash_folder(const manifest::Service& web) const {
    return "services/web/" + web.calculate_source_hash();
  }

  // A download the test expects to finish must never meet its time-out, however busy the machine.
  std::chrono::nanoseconds download_timeout_ = corvane::testing::patience;
  // Takes effect when a controller is built, like the time-out above.
  std::size_t max_parallel_downloads_ = 3;
  runtime::Runtime runtime_;
  HttpTestServer server_;
  corvane::testing::TempDir temp_{"corvane-controller"};
  // Initialised from temp_, so it has to be declared after it.
  fs::path root_ = temp_.path();
  // Declared last and so destroyed first, while the runtime it runs on and the folders it writes
  // to still exist.
  std::unique_ptr<ServiceController> controller_;
};

TEST_F(DownloadAndExtract, StartsOneBackgroundDownloadThenAnswersWithTheContent) {
  const manifest::Service web = service();
  // Held before the first call, so the transfer cannot end while the eight calls are being made.
  server_.hold("/web.tar.gz");

  // Many concurrent calls while the transfer is held: one starts it, the rest see it running.
  std::vector<Result<fs::path>> results(8, fail(CorvaneError::state("not run")));
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    std::vector<runtime::TaskHandle<void>> calls;
    for (auto& result : results) {
      // Each task writes to its own element through a reference, so the vector must not grow while
      // they run.
      calls.push_back(runtime::spawn(runtime_.executor(), download_into(*controller_, web, result)));
    }
    // All eight calls have returned by the end of this loop, yet the download still runs: it
    // belongs to the controller, not to the call that started it.
    for (auto& running : calls) co_await running.wait();
    EXPECT_TRUE(co_await controller_->is_downloading("web"));
  }()));
  int started = 0;
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    const std::string text = result.error().to_string();
    if (text == "Service 'web' error: Download started in background") {
      ++started;
    } else {
      EXPECT_EQ(text, "Service 'web' error: Download in progress");
    }
  }
  // Exactly one. Two would mean that checking for a running download and recording a new one can
  // be split by another call.
  EXPECT_EQ(started, 1);

  server_.release("/web.tar.gz");
  wait_for_task();
  EXPECT_EQ(server_.request_count("/web.tar.gz"), 1u);
  const fs::path extracted = root_ / "cache" / hash_folder(web) / "extracted";
  EXPECT_EQ(entry(), DownloadResult(DownloadCompleted{extracted}));

  // This call finds the unpacked content and answers with its path, without a second request.
  const auto ready = call(web);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(*ready, extracted);
  EXPECT_TRUE(fs::exists(extracted / "bin/server"));
  EXPECT_FALSE(entry()) << "the completed entry is cleared once the content is found";
  EXPECT_EQ(server_.request_count("/web.tar.gz"), 1u);
}

TEST_F(DownloadAndExtract, DownloadStateTable) {
  // Results are named outside co_await expressions: g++ 12 destroys aggregate temporaries there twice.
  const DownloadResult in_progress = DownloadInProgress{};
  const DownloadResult completed = DownloadCompleted{"/x"};
  const DownloadResult failed = DownloadFailed{"boom"};
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    // Of the states, only in progress counts as downloading; no entry, completed and failed do
    // not.
    EXPECT_FALSE(co_await controller_->is_downloading("web"));
    co_await controller_->set_download_result("web", in_progress);
    EXPECT_TRUE(co_await controller_->is_downloading("web"));
    co_await controller_->set_download_result("web", completed);
    EXPECT_FALSE(co_await controller_->is_downloading("web"));
    co_await controller_->set_download_result("web", failed);
    EXPECT_FALSE(co_await controller_->is_downloading("web"));
    const auto last = co_await controller_->download_result("web");
    EXPECT_EQ(last, failed);
    co_await controller_->clear_download_result("web");
    // Clearing a service that has no entry is allowed and changes nothing.
    co_await controller_->clear_download_result("web");
    EXPECT_FALSE(co_await controller_->download_result("web"));
  }()));
  // 10485760 is 10 * 1024 * 1024, so 10 MiB.
  EXPECT_EQ(ServiceController::log_max_bytes, 10485760u);
  EXPECT_EQ(ServiceController::log_max_files, 5u);
}

TEST_F(DownloadAndExtract, AFailedDownloadIsRetriedByTheNextCall) {
  const manifest::Service web = service("/missing.tar.gz");
  // The call reports the start even for a download that will fail. The 404 shows only in the
  // entry, after the task has ended.
  EXPECT_EQ(call(web).error().to_string(), "Service 'web' error: Download started in background");
  wait_for_task();
  const auto failed = entry();
  ASSERT_TRUE(failed && std::holds_alternative<DownloadFailed>(*failed));
  EXPECT_EQ(std::get<DownloadFailed>(*failed).error,
            "Network error: HTTP 404 Not Found from '" + web.source + "'");

  // A failed entry does not stand in the way: the next call starts afresh, which the second
  // request below confirms.
  EXPECT_EQ(call(web).error().to_string(), "Service 'web' error: Download started in background");
  wait_for_task();
  EXPECT_EQ(server_.request_count("/missing.tar.gz"), 2u);
  // Two failed attempts leave the folders but no file in them.
  EXPECT_EQ(cache_contents(), (std::vector<std::string>{"services", "services/web", hash_folder(web)}));
}

TEST_F(DownloadAndExtract, ACompletedEntryOfAnEarlierSourceIsNotUsed) {
  const manifest::Service web = service();
  // The recorded path lies in the folder of another source hash. Answering with it would run old
  // content after the source has changed, so a new download must start.
  const DownloadResult earlier = DownloadCompleted{root_ / "cache/services/web/0000/extracted"};
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    co_await controller_->set_download_result("web", earlier);
  }()));
  EXPECT_EQ(call(web).error().to_string(), "Service 'web' error: Download started in background");
  wait_for_task();
  EXPECT_EQ(server_.request_count("/web.tar.gz"), 1u);
  EXPECT_TRUE(call(web));
}

TEST_F(DownloadAndExtract, FailuresLeaveNeitherArchiveNorExtractedFolder) {
  struct Case {
    const char* path;
    ScriptedResponse response;
    const char* failure;
    // Short only where the time-out is the failure; the others must arrive whole to fail later.
    std::chrono::nanoseconds timeout = corvane::testing::patience;
  };
  // Content that does not compress, so a cut through the archive cuts through the file.
  std::string noise(100000, '\0');
  // A fixed seed gives the same bytes in every run. The state wraps at 32 bits and its top byte is
  // used: 12345 becomes 3554416254, and shifted right by 24 that is 211.
  std::uint32_t state = 12345;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  const std::string archive = ArchiveBuilder().file("a.txt", noise).tar_gz();
  // One case for each stage: the transfer stops after 100 bytes until the time-out, half an
  // archive arrives as a complete response and fails in unpacking, and a file name has an ending
  // that is not supported.
  const Case cases[] = {
      {"/stalled.tar.gz", ScriptedResponse{.body = archive, .body_cut_after = 100}, "Failed to read response from",
       300ms},
      {"/broken.tar.gz", ScriptedResponse{.body = test_support::truncated(archive, archive.size() / 2)},
       "Failed to extract tar.gz"},
      {"/unknown.rar", ScriptedResponse{.body = "x"}, "Unsupported archive format: unknown.rar"},
  };
  for (const Case& c : cases) {
    // Set before the rebuild, which hands it to the new controller.
    download_timeout_ = c.timeout;
    rebuild_controller();
    server_.on(c.path, c.response);
    const manifest::Service web = service(c.path);
    EXPECT_EQ(call(web).error().to_string(), "Service 'web' error: Download started in background");
    wait_for_task();
    const auto failed = entry();
    ASSERT_TRUE(failed && std::holds_alternative<DownloadFailed>(*failed)) << c.path;
    EXPECT_THAT(std::get<DownloadFailed>(*failed).error, ::testing::HasSubstr(c.failure));
    // Only the (empty) hash folder stays: no partial archive, no temporary file, no `extracted`.
    std::error_code ec;
    // Each path is a source of its own and so has its own folder; what one case leaves cannot hide
    // what another does.
    const fs::path folder = root_ / "cache" / hash_folder(web);
    EXPECT_TRUE(fs::is_directory(folder)) << c.path;
    // A pool write of the abandoned fetch may still hold the partial file for a moment.
    EXPECT_TRUE(corvane::testing::wait_until([&] { return fs::is_empty(folder, ec); }, corvane::testing::patience, 5ms))
        << c.path;
  }
}

TEST_F(DownloadAndExtract, StalledDownloadsLeaveTheBlockingPoolFree) {
  // As many stalled downloads as the pool has threads: while they wait, the store still saves.
  const std::size_t stalled = runtime_.blocking_pool().threads();
  // Long enough that no held download fails by its time-out while the save is measured.
  download_timeout_ = 10min;
  // With the usual limit of 3 the other downloads would wait for a turn and never reach the
  // server, and the wait for all of them below would fail.
  max_parallel_downloads_ = stalled;
  rebuild_controller();
  server_.hold("/web.tar.gz");
  std::vector<manifest::Service> services;
  for (std::size_t i = 0; i < stalled; ++i) {
    manifest::Service web = service();
    // A service has one download at a time, so each needs its own name. The path stays the same,
    // so a single hold stops them all.
    web.name = fmt::format("web{}", i);
    EXPECT_EQ(call(web).error().to_string(),
              fmt::format("Service '{}' error: Download started in background", web.name));
    services.push_back(std::move(web));
  }
  // The save must not begin before every download is stalled; otherwise it could find a free
  // thread by chance.
  ASSERT_TRUE(server_.wait_until_held("/web.tar.gz", stalled));

  std::chrono::steady_clock::duration save_took{};
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    const auto started = std::chrono::steady_clock::now();
    const Result<void> saved = co_await controller_->store()->save(corvane::reconciler::testing::binary_marker("other"));
    save_took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(saved) << saved.error();
  }()));
  // A figure for the record, not a limit: the deadline above is what fails a held pool.
  std::cout << "save during " << stalled << " stalled downloads took "
            << std::chrono::duration_cast<std::chrono::microseconds>(save_took).count() << " us\n";

  server_.release("/web.tar.gz");
  // All of them must end well after the release, which shows that the wait cost them nothing but
  // time.
  for (const auto& web : services) wait_for_task(web.name);
  for (const auto& web : services) EXPECT_TRUE(call(web)) << web.name;
}

TEST_F(DownloadAndExtract, AFailureInsideTheTransferIsRecordedWarnedAndRetried) {
  // The first block of body data makes libcurl's write callback throw, as an allocation could.
  auto throws = std::make_shared<std::atomic<int>>(1);
  downloader::HttpClientOptions options;
  options.on_body_data = [throws](std::size_t) {
    // fetch_sub returns the value before the subtraction: 1 on the first block, which throws, then
    // 0 and below, which do not. The retry therefore gets through.
    if (throws->fetch_sub(1) > 0) throw std::bad_alloc();
  };
  rebuild_controller(downloader::HttpClient::create(runtime_.executor(), options).value());
  // In place before the call, so that the warning of the background task is captured.
  const log::CaptureSink logs;
  const manifest::Service web = service();

  EXPECT_EQ(call(web).error().to_string(), "Service 'web' error: Download started in background");
  wait_for_task();
  const std::string failure =
      fmt::format("Network error: Failed to read response from '{}': callback failed: std::bad_alloc", web.source);
  // The exception ends as a recorded failure with its text. Were it lost, the service would count
  // as downloading for ever and no call would try again.
  EXPECT_EQ(entry(), DownloadResult(DownloadFailed{failure}));
  EXPECT_TRUE(logs.contains(log::Level::Warn, fmt::format("Download failed for service 'web': {}", failure)));

  EXPECT_EQ(call(web).error().to_string(), "Service 'web' error: Download started in background");
  wait_for_task();
  EXPECT_TRUE(call(web));
  // One request failed and one succeeded; the third call was answered from the unpacked content.
  EXPECT_EQ(server_.request_count("/web.tar.gz"), 2u);
}

TEST_F(DownloadAndExtract, AnArchiveAlreadyOnDiskIsUnpackedWithoutDownloading) {
  const manifest::Service web = service();
  const fs::path folder = root_ / "cache" / hash_folder(web);
  fs::create_directories(folder);
  // The archive has to lie in the folder of the source hash, under the last segment of the source,
  // to be found.
  test_support::write_file(folder / "web.tar.gz", ArchiveBuilder().file("kept", "yes").tar_gz());
  // The answer is the same as for a real download, because unpacking also runs in the background.
  // Only the request count tells them apart.
  EXPECT_EQ(call(web).error().to_string(), "Service 'web' error: Download started in background");
  wait_for_task();
  EXPECT_EQ(server_.request_count("/web.tar.gz"), 0u);
  ASSERT_TRUE(call(web));
  EXPECT_EQ(test_support::read_file(folder / "extracted/kept"), "yes");
}

// With one download turn held by a stalled fetch, a second fetch waits for it while an archive
// already in the cache is unpacked at once: only a fetch takes a turn.
TEST_F(DownloadAndExtract, OnlyAFetchWaitsForADownloadTurn) {
  max_parallel_downloads_ = 1;
  rebuild_controller();
  server_.on("/other.tar.gz", ScriptedResponse{.body = ArchiveBuilder().file("fetched", "later").tar_gz()});
  server_.hold("/web.tar.gz");
  manifest::Service stalled = service();
  // Queued and cached share a source but not a name, so they have separate folders and the archive
  // placed for one does not serve the other. Any request for this path must come from queued.
  manifest::Service queued = service("/other.tar.gz");
  queued.name = "queued";
  manifest::Service cached = service("/other.tar.gz");
  cached.name = "cached";
  const fs::path cached_folder = root_ / "cache" / "services" / "cached" / cached.calculate_source_hash();
  fs::create_directories(cached_folder);
  test_support::write_file(cached_folder / "other.tar.gz", ArchiveBuilder().file("kept", "yes").tar_gz());

  EXPECT_FALSE(call(stalled));
  // The stalled fetch has reached the server and so holds the only turn before the second one is
  // asked for.
  ASSERT_TRUE(server_.wait_until_held("/web.tar.gz", 1));
  EXPECT_FALSE(call(queued));
  EXPECT_FALSE(call(cached));
  // Ends while the first transfer is still held, so unpacking cannot have waited for its turn.
  wait_for_task("cached");
  ASSERT_TRUE(call(cached)) << "unpacked while the only turn is taken";
  EXPECT_EQ(test_support::read_file(cached_folder / "extracted/kept"), "yes");
  EXPECT_EQ(server_.request_count("/other.tar.gz"), 0u) << "the second fetch waits for the turn";
  EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    // Waiting for a turn already counts as downloading, so a further call would not start a second
    // task.
    EXPECT_TRUE(co_await controller_->is_downloading("queued"));
  }()));

  // Frees the turn, which lets the queued fetch start; its single request is counted at the end.
  server_.release("/web.tar.gz");
  wait_for_task("web");
  wait_for_task("queued");
  EXPECT_TRUE(call(stalled));
  EXPECT_TRUE(call(queued));
  EXPECT_EQ(server_.request_count("/other.tar.gz"), 1u);
}

TEST_F(DownloadAndExtract, AnArchiveNameAsLongAsAFileNameMayBeDownloads) {
  // The partial file's name adds a dot, a UUID and ".part"; it must still fit the file system.
  const std::string path = "/" + std::string(255 - 7, 'a') + ".tar.gz";
  // 248 letters and the 7 of ".tar.gz" make a name of 255, the usual limit. Adding a dot, the 36
  // characters of a UUID and ".part" to it unshortened would give 297.
  server_.on(path, ScriptedResponse{.body = ArchiveBuilder().file("kept", "yes").tar_gz()});
  const manifest::Service web = service(path);
  EXPECT_EQ(call(web).error().to_string(), "Service 'web' error: Download started in background");
  wait_for_task();
  EXPECT_EQ(entry(), DownloadResult(DownloadCompleted{root_ / "cache" / hash_folder(web) / "extracted"}));
}

TEST_F(DownloadAndExtract, AHashFolderThatCannotBeCreatedIsRecordedAsFailed) {
  fs::create_directories(root_ / "cache");
  // A plain file where the services folder belongs makes creating anything below it fail.
  test_support::write_file(root_ / "cache/services", "a file where a folder must go");
  const manifest::Service web = service();
  // Here the caller gets the real error at once instead of the message about a start, and the
  // entry records the failure as well. No background task has to be waited for.
  const auto result = call(web);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::FileSystem);
  EXPECT_THAT(result.error().to_string(), ::testing::HasSubstr("Failed to create cache directory: "));
  const auto failed = entry();
  EXPECT_TRUE(failed && std::holds_alternative<DownloadFailed>(*failed));
}

TEST_F(DownloadAndExtract, ANameThatIsNotOnePathComponentIsRefusedBeforeAnythingElse) {
  // Joined to the cache path, these would name the parent folder itself, climb out of it or reach
  // a level deeper.
  for (const char* name : {"", ".", "..", "../other", "a/b"}) {
    manifest::Service web = service();
    web.name = name;
    const auto result = call(web);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Service) << name;
  }
  // The cache folder was not even created, so the check comes before any work on disk.
  EXPECT_FALSE(fs::exists(root_ / "cache"));
}

// What follows the last slash is used as it stands, query included, and a source without a slash
// is taken whole. An empty segment or ".." cannot name a file, so a fixed name takes its place.
TEST(ArchiveFileName, TakesTheLastSegmentOfTheSource) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://x.example/a/web.tar.gz", "web.tar.gz"},
      {"https://x.example/web.zip?sig=1", "web.zip?sig=1"},
      {"web.tgz", "web.tgz"},
      {"https://x.example/dist/", "archive.tar.gz"},
      {"https://x.example/..", "archive.tar.gz"},
  };
  for (const auto& [source, name] : cases) EXPECT_EQ(archive_file_name(source), name);
}

}  // namespace
}  // namespace corvane::reconciler::controller
