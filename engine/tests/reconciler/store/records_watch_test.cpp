#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "reconciler/store/records_watch.hpp"
#include "support/temp_dir.hpp"

namespace corvane::reconciler {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// What does and does not end the watch's word for a listing: a record's coming, going or change
// does; what a service writes beside its record in its folder (its logs) does not.
TEST(RecordsWatch, ReportsRecordChangesButNotTheServicesOwnFiles) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& services)> change;
    bool reported;
  };
  const std::vector<Case> cases{
      {"a log line", [](const fs::path& s) { std::ofstream(s / "a" / "stdout.log", std::ios::app) << "line\n"; }, false},
      {"a record read", [](const fs::path& s) { std::ifstream(s / "a" / "instance.json").get(); }, false},
      {"a record written in place", [](const fs::path& s) { write_text(s / "a" / "instance.json", "{}"); }, true},
      {"a record replaced",
       [](const fs::path& s) {
         write_text(s / "a" / "new.json", "{}");
         fs::rename(s / "a" / "new.json", s / "a" / "instance.json");
       },
       true},
      {"a record removed", [](const fs::path& s) { fs::remove(s / "a" / "instance.json"); }, true},
      {"a record appearing", [](const fs::path& s) { write_text(s / "b" / "instance.json", "{}"); }, true},
      {"a service folder added", [](const fs::path& s) { fs::create_directory(s / "c"); }, true},
      {"a service folder removed", [](const fs::path& s) { fs::remove_all(s / "b"); }, true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    corvane::testing::TempDir data("corvane-watch");
    const fs::path services = data.path() / "services";
    fs::create_directories(services / "a");
    fs::create_directories(services / "b");
    write_text(services / "a" / "instance.json", "{}");
    write_text(services / "a" / "stdout.log", "");

    RecordsWatch watch(services);
    const auto listing = watch.begin_listing();
    ASSERT_TRUE(listing);
    watch.watch_service(*listing, "a");
    watch.watch_service(*listing, "b");
    ASSERT_TRUE(watch.unchanged_since(*listing));
    ASSERT_TRUE(watch.unchanged_since(*listing));

    each.change(services);
    EXPECT_EQ(watch.unchanged_since(*listing), !each.reported);
    // A listing the watch gave up on stays given up on; a new one starts afresh.
    if (each.reported) {
      EXPECT_FALSE(watch.unchanged_since(*listing));
      const auto next = watch.begin_listing();
      ASSERT_TRUE(next);
      EXPECT_TRUE(watch.unchanged_since(*next));
      EXPECT_FALSE(watch.unchanged_since(*listing));
    }
  }
}

}  // namespace
}  // namespace corvane::reconciler
