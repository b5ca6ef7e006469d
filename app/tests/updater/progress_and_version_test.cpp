/*
 * Checks three pure pieces of the updater: how download progress is thinned out, how versions are
 * parsed and ordered, and how a feed is read and its address built. The progress test feeds chunk
 * sizes through one DownloadProgress per case and collects the console lines and event payloads it
 * returns. The version and feed tests call their functions directly, with rejected input beside
 * accepted input.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "updater/download_progress.hpp"
#include "updater/semantic_version.hpp"
#include "updater/update_feed.hpp"
#include "updater/updater_settings.hpp"

namespace {

using app_lib::updater::DownloadProgress;
using app_lib::updater::SemanticVersion;

// `lines` and `events` are listed apart because a report always has a line but may lack an event
// payload, as in the case without a total.
struct ProgressCase {
  std::string name;
  std::vector<std::size_t> chunks;
  std::optional<std::uint64_t> total;
  std::vector<std::string> lines;
  std::vector<std::string> events;
};

// Works for a total of 100 bytes only, where the byte count and the percentage are the same
// number.
std::vector<std::string> stepped_lines(const std::vector<int>& percentages, bool events) {
  std::vector<std::string> out;
  for (int p : percentages) {
    out.push_back(events ? "{\"downloaded\":" + std::to_string(p) + ",\"percentage\":" + std::to_string(p) + ",\"total\":100}"
                         : "Download progress: " + std::to_string(p) + "% (" + std::to_string(p) + "/100)\n");
  }
  return out;
}

TEST(UpdateDownloadProgressTest, ReportsAtFivePointStepsAndAlwaysAtOneHundred) {
  // A report needs five points since the last one: 3 gives none, 5 does, 12 is seven further and
  // 17 five further.
  std::vector<std::size_t> stepped = {3, 2, 7, 5};  // 3, 5, 12, 17
  for (int i = 0; i < 83; ++i) stepped.push_back(1);  // 18 ... 100
  std::vector<int> reported = {5, 12, 17};
  // From 17 on, single bytes put the reports at 22, 27 and so on up to 97. The final 100 is just
  // three points later and is reported all the same.
  for (int p = 22; p <= 97; p += 5) reported.push_back(p);
  reported.push_back(100);

  const std::vector<ProgressCase> cases = {
      {"one chunk", {4096}, 4096, {"Download progress: 100% (4096/4096)\n"},
       {"{\"downloaded\":4096,\"percentage\":100,\"total\":4096}"}},
      {"no total", {10, 20, 5}, std::nullopt,
       {"Downloaded: 10 bytes\n", "Downloaded: 30 bytes\n", "Downloaded: 35 bytes\n"}, {}},
      {"steps 5, 12, 17, ..., 100", stepped, 100, stepped_lines(reported, false), stepped_lines(reported, true)},
      {"below five points nothing", {1, 1, 1, 1}, 100, {}, {}},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadProgress progress;
    progress.reset();
    std::vector<std::string> lines;
    std::vector<std::string> events;
    for (std::size_t chunk : c.chunks) {
      // An empty result means the chunk did not move the percentage far enough. Without a total
      // there is no percentage, so each chunk reports the running sum: 10, 30, 35.
      auto report = progress.on_chunk(chunk, c.total);
      if (!report) continue;
      lines.push_back(report->line);
      if (report->event_payload) events.push_back(*report->event_payload);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(events, c.events);
  }
}

TEST(UpdateSemanticVersionTest, ParsesStrictlyAndOrdersByPrecedence) {
  for (const char* bad : {"", "1", "1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3.4", "1.2.x", "1.2.3+",
                          "1.2.3-a..b", " 1.2.3", "1.2.3 "}) {
    EXPECT_FALSE(SemanticVersion::parse(bad).has_value()) << bad;
  }
  // Each is lower than the next.
  const std::vector<std::string> ordered = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                            "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.1.1",
                                            "1.1.2", "1.10.0", "2.0.0"};
  // Neighbours are compared both ways round. Numeric parts must compare as numbers, so beta.2 is
  // below beta.11 and 1.2 would be below 1.10; a pre-release is below its release.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = SemanticVersion::parse(ordered[i]);
    auto b = SemanticVersion::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_TRUE(compare(*a, *b) == std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(compare(*b, *a) == std::strong_ordering::greater);
  }
  // Build metadata after the plus sign is accepted but has no weight in the ordering.
  EXPECT_TRUE(compare(*SemanticVersion::parse("1.1.1+build.7"), *SemanticVersion::parse("1.1.1")) ==
              std::strong_ordering::equal);
}

TEST(UpdateFeedTest, NeedsVersionUrlAndSignatureAsText) {
  // The unknown `notes` field, a number here, must not make the feed unreadable.
  auto feed = app_lib::updater::parse_update_feed(R"({"version":"1.2.0","url":"https://x/p.tar.gz","signature":"s","notes":1})");
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_EQ(feed->version, "1.2.0");
  EXPECT_EQ(feed->url, "https://x/p.tar.gz");
  // In turn: not an object, broken JSON, no signature, and a version that is a number instead of
  // text.
  for (const char* bad : {"[]", "{", R"({"version":"1.2.0","url":"u"})", R"({"version":1,"url":"u","signature":"s"})"}) {
    EXPECT_FALSE(app_lib::updater::parse_update_feed(bad).has_value()) << bad;
  }
  EXPECT_EQ(app_lib::updater::feed_url_for_platform("https://u/corvaneapp/desktop/{{target}}_{{arch}}/latest.json"),
            "https://u/corvaneapp/desktop/linux_amd64/latest.json");
}

}  // namespace
