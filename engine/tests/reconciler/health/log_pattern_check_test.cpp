/*
 * Writes log content to a temporary file, points an instance's stdout path at it, and checks what
 * the log pattern check makes of it. Outcomes come in two kinds: a status, healthy or not, for a
 * log that could be searched and for a bad pattern or an absent log, and an error for a path that
 * exists but cannot be read as a log. The tests rely on the pattern being judged first, then the
 * path, then the content. Each search overwrites the same file, so no case sees the lines of an
 * earlier one.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reconciler/health/health_fixture.hpp"
#include "support/temp_dir.hpp"

namespace corvane::reconciler::health {
namespace {

using testing::binary_instance;
using testing::events_named;
using testing::HealthFixture;
using testing::reason_of;

// Lines "line 1" ... "line N", with `marker` appended to line `marked` (0: none).
std::string numbered_lines(int count, int marked, const std::string& marker = " READY") {
  std::string text;
  // Counting starts at 1, so a `marked` of 0 matches no line and adds no marker.
  for (int i = 1; i <= count; ++i) text += fmt::format("line {}{}\n", i, i == marked ? marker : "");
  return text;
}

class LogPatternCheck : public HealthFixture {
 protected:
  std::filesystem::path write_log(const std::string& content) {
    const auto path = folder.path() / "stdout.log";
    // Binary mode keeps line endings and invalid bytes exactly as given. The stream is a temporary
    // that closes at the end of this statement, so the content is in the file before the path is
    // handed out.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  // With `indicates_health` true a match means healthy; with false a match means failure and its
  // absence means healthy.
  Result<HealthStatus> search(const std::string& content, std::string pattern, bool indicates_health = true) {
    return run(checker.check_log_pattern(binary_instance(std::nullopt, write_log(content)), std::move(pattern),
                                         indicates_health));
  }

  corvane::testing::TempDir folder;
};

TEST_F(LogPatternCheck, SearchesOnlyTheLastThousandLines) {
  struct Case {
    int lines;
    int marked;
    bool found;
  };
  for (const Case& c : {Case{1500, 400, false}, Case{1500, 500, false}, Case{1500, 501, true}, Case{1500, 1500, true},
                        Case{1000, 1, true}, Case{1001, 1, false}, Case{1001, 2, true}}) {
    SCOPED_TRACE(::testing::Message() << c.lines << " lines, match in line " << c.marked);
    EXPECT_EQ(reason_of(search(numbered_lines(c.lines, c.marked), "READY$")),
              c.found ? "<healthy>" : "Pattern 'READY$' not found in logs");
  }
}

TEST_F(LogPatternCheck, JudgesEachLineByItself) {
  struct Case {
    std::string content;
    std::string pattern;
    bool indicates_health;
    std::string reason;
  };
  // An empty log shows both readings of the flag: "panic" is not found either way, which is
  // unhealthy when a match is wanted and healthy when a match would signal a failure.
  const Case cases[] = {
      {"starting\nready", "^ready$", true, "<healthy>"},                // a last line without a line feed
      {"ready\r\nserving\r\n", "^ready$", true, "<healthy>"},          // CRLF endings are not part of the line
      {"one\ntwo\n", "one.two", true, "Pattern 'one.two' not found in logs"},  // no match across lines
      {"a\n", "", true, "<healthy>"},                                   // empty pattern matches any line
      {"", "", true, "Pattern '' not found in logs"},                  // ... but there is none
      {"", "panic", true, "Pattern 'panic' not found in logs"},
      {"", "panic", false, "<healthy>"},
      {"ok\npanic: out of memory\n", "panic", false, "Pattern 'panic' found in logs (indicates failure)"},
      {"Ready\n", "ready", true, "Pattern 'ready' not found in logs"},  // case-sensitive
      {"température élevée\n", "^temp.rature \\pL+e$", true, "<healthy>"},  // a dot is a whole character
      {"\xff\xfe ready\n", "^\\x{FFFD}\\x{FFFD} ready$", true, "<healthy>"},  // invalid UTF-8 becomes U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(reason_of(search(c.content, c.pattern, c.indicates_health)), c.reason);
  }
}

TEST_F(LogPatternCheck, RefusesPatternsALinearMatcherCannotRun) {
  struct Case {
    std::string pattern;
    std::string reason;
  };
  // Lookaround and backreferences are valid in backtracking engines but have no place in a
  // linear-time matcher, so they are refused when the pattern is compiled. The last case is a
  // plain syntax error and takes the same route.
  const Case cases[] = {
      {"ready(?=!)", "Invalid pattern: invalid perl operator: (?="},
      {"(?<!not )ready", "Invalid pattern: invalid perl operator: (?<"},
      {"(a)\\1", "Invalid pattern: invalid escape sequence: \\1"},
      {"(unclosed", "Invalid pattern: missing ): (unclosed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(reason_of(search("ready!\n", c.pattern)), c.reason);
  }
  // One event per case, in the order of the table, so the first belongs to the lookahead. Its
  // field holds the bare error without the "Invalid pattern: " prefix of the reason.
  auto invalid = events_named(capture, "Invalid regex pattern for log health check");
  ASSERT_EQ(invalid.size(), 4u);
  EXPECT_EQ(invalid[0].level, log::Level::Error);
  EXPECT_EQ(invalid[0].field("error"), "invalid perl operator: (?=");
}

TEST_F(LogPatternCheck, PatternIsJudgedBeforeTheLogPath) {
  // Has a port but no stdout path, so a valid pattern must end at the missing path.
  ServiceInstance static_instance = binary_instance(3000);
  // Both the pattern and the path are unusable here; the reason names the pattern, which fixes the
  // order of the two steps.
  EXPECT_EQ(reason_of(run(checker.check_log_pattern(static_instance, "(", true))),
            "Invalid pattern: missing ): (");
  EXPECT_EQ(reason_of(run(checker.check_log_pattern(static_instance, "ready", true))), "No log file configured");
  EXPECT_EQ(reason_of(run(checker.check_log_pattern(binary_instance(std::nullopt, folder.path() / "gone.log"),
                                                    "ready", true))),
            "Log file not found");
  auto not_found = events_named(capture, "Log file not found for pattern health check");
  ASSERT_EQ(not_found.size(), 1u);
  EXPECT_EQ(not_found[0].field("log_path"), (folder.path() / "gone.log").string());
}

TEST_F(LogPatternCheck, PathThatIsNoRegularFileEndsWithTheIoError) {
  Result<HealthStatus> directory = run(checker.check_log_pattern(binary_instance(std::nullopt, folder.path()), "x", true));
  // Unlike an absent file, which yields an unhealthy status, this comes back as an error with no
  // status at all.
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().to_string(), "I/O error: Is a directory (os error 21)");

  const auto fifo = folder.path() / "fifo.log";
  // No process opens the other end, so a plain blocking open for reading would hang and the check
  // would never return.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Result<HealthStatus> pipe = run(checker.check_log_pattern(binary_instance(std::nullopt, fifo), "x", true));
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().kind(), ErrorKind::Io);
  EXPECT_EQ(capture.messages().back(), "Performing log pattern health check") << "no status, no further event";
}

TEST_F(LogPatternCheck, HugeLogsAndLinesAreSearchedWithinBounds) {
  // One 10 MiB line whose match sits at its very end.
  std::string line(10 << 20, 'x');
  // The match is anchored to the end of the line, so it is found only if the end of the long line
  // is kept.
  EXPECT_EQ(reason_of(search(line + "READY\n", "READY$")), "<healthy>");
  // 10 MiB of short lines: only the tail is read.
  std::string many;
  while (many.size() < (10u << 20)) many += "request served in 3 ms\n";
  // Each filler line has 23 bytes, so the last 1000 lines make up about 23 kB of the 10 MiB.
  EXPECT_EQ(reason_of(search(many + "READY\n", "READY")), "<healthy>");
  // A line beyond the limit is searched in its tail; nothing is held whole.
  line.assign(40 << 20, 'x');
  // The marker stands at the very start of a 40 MiB line without a line feed. It lies outside the
  // part that is kept, so it counts as not found even though the file contains it.
  EXPECT_EQ(reason_of(search("READY " + line, "READY")), "Pattern 'READY' not found in logs");
}

TEST_F(LogPatternCheck, EventsCarryTheOutcome) {
  search("ok\n", "ok");
  auto passed = events_named(capture, "Log pattern health check passed");
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].level, log::Level::Info);
  EXPECT_EQ(passed[0].field("pattern_found"), "true");
  // Same content and pattern as before; just the flag changes. The pattern is found both times, so
  // `pattern_found` stays true while the outcome turns to failed.
  search("ok\n", "ok", false);
  auto failed = events_named(capture, "Log pattern health check failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(failed[0].field("pattern_found"), "true");
  EXPECT_EQ(failed[0].field("indicates_health"), "false");
  auto performing = events_named(capture, "Performing log pattern health check");
  ASSERT_EQ(performing.size(), 2u);
  EXPECT_EQ(performing[1].field("indicates_health"), "false");
}

}  // namespace
}  // namespace corvane::reconciler::health
