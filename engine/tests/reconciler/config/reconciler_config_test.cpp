/*
 * Checks two views of ReconcilerConfig: the one-line debug text, and the durations parsed on
 * request from the texts it stores. The fields accept text that is no duration; the error appears
 * when the duration is asked for.
 */
#include "reconciler/config/reconciler_config.hpp"

#include <gtest/gtest.h>

namespace corvane::reconciler::config {
namespace {

TEST(ReconcilerConfigTest, DebugFormQuotesTextsAndPathsInFieldOrder) {
  ReconcilerConfig config;
  config.reconcile_interval = "1.5s";
  // Quotes, the backslash and the newline below must come out escaped, so that the debug text
  // stays on one line.
  config.data_dir = "/var/lib/say \"hi\"";
  config.cache_dir = "/var/cache/back\\slash";
  config.max_parallel_downloads = 7;
  config.forced_shutdown_timeout = "1m\n";
  EXPECT_EQ(debug_text(config),
            "ReconcilerConfig { reconcile_interval: \"1.5s\", data_dir: \"/var/lib/say \\\"hi\\\"\", "
            "cache_dir: \"/var/cache/back\\\\slash\", max_parallel_downloads: 7, forced_shutdown_timeout: \"1m\\n\" }");
}

TEST(ReconcilerConfigTest, DurationsAreParsedWithoutDefaults) {
  ReconcilerConfig config;
  config.reconcile_interval = "1.5s";
  config.forced_shutdown_timeout = "2m";
  EXPECT_EQ(config.reconcile_interval_duration().value(), std::chrono::milliseconds(1500));
  EXPECT_EQ(config.forced_shutdown_timeout_duration().value(), std::chrono::minutes(2));

  config.reconcile_interval = "soon";
  config.forced_shutdown_timeout = "";
  // The parser's own error is passed on unchanged, and an empty text is an error too rather than a
  // default.
  EXPECT_EQ(config.reconcile_interval_duration().error(), base::parse_duration("soon").error());
  EXPECT_FALSE(config.forced_shutdown_timeout_duration());
}

}  // namespace
}  // namespace corvane::reconciler::config
