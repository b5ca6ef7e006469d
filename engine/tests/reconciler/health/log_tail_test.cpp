/*
 * Calls read_log_tail on small files written for each case and compares the returned lines
 * exactly, with no checker or runtime involved. The cases cover the limits on lines and bytes, the
 * handling of line endings, the replacement of invalid UTF-8, and the errors for paths that are
 * not regular files. Block size and byte limit are passed in, so edge cases that would need large
 * files with the defaults can be reached with a few bytes.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reconciler/health/log_tail.hpp"
#include "support/temp_dir.hpp"

namespace corvane::reconciler::health {
namespace {

using Lines = std::vector<std::string>;

class LogTail : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& content) {
    const auto path = folder.path() / "stdout.log";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  corvane::testing::TempDir folder;
};

TEST_F(LogTail, KeepsTheLastLinesAcrossBlockEdges) {
  struct Case {
    std::string content;
    std::size_t max_lines;
    Lines expected;
  };
  // A line feed ends a line and does not begin another, so "\n" is one empty line while an empty
  // file has none. Empty lines count towards the limit: "a\n\n\nb\n" has four lines, and a limit
  // of 3 drops just the "a".
  const Case cases[] = {
      {"", 3, {}},
      {"\n", 3, {""}},
      {"a", 3, {"a"}},
      {"a\nb\nc\n", 3, {"a", "b", "c"}},
      {"a\nb\nc\n", 2, {"b", "c"}},
      {"a\nb\nc", 2, {"b", "c"}},
      {"a\nb\nc", 1, {"c"}},
      {"a\n\n\nb\n", 3, {"", "", "b"}},
      {"one\r\ntwo\r\n", 5, {"one", "two"}},
      // Only a carriage return right before a line feed belongs to the line ending.
      {"a\r\r\nb\rc\r", 5, {"a\r", "b\rc\r"}},
      {"long line number one\nshort\nlonger line three\n", 2, {"short", "longer line three"}},
  };
  // Blocks of a few bytes put line feeds on every edge of a block.
  for (std::size_t block : {1u, 2u, 3u, 7u, 4096u}) {
    // With blocks of one byte the "\r" and "\n" of "one\r\n" arrive in different blocks, so the
    // ending must be recognised across the edge. The result must not depend on the block size.
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "block " << block << ", content " << ::testing::PrintToString(c.content)
                                        << ", max " << c.max_lines);
      Result<Lines> lines = read_log_tail(write(c.content), {.max_lines = c.max_lines, .block_size = block});
      ASSERT_TRUE(lines) << lines.error();
      EXPECT_EQ(*lines, c.expected);
    }
  }
}

TEST_F(LogTail, ByteLimitBoundsWhatIsRead) {
  const std::string huge_line(1 << 20, 'x');
  // The last 4096 bytes are 4092 times 'x' and then "tail". They contain no line feed, so they
  // form a single line cut at its front, and "first" is never reached although ten lines are
  // allowed.
  Result<Lines> lines = read_log_tail(write("first\n" + huge_line + "tail"), {.max_lines = 10, .max_bytes = 4096});
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ(lines->front().size(), 4096u);
  EXPECT_TRUE(lines->front().ends_with("xtail"));
}

TEST_F(LogTail, DecodesInvalidUtf8Lossily) {
  // 0xff can never occur in UTF-8, and 0xc3 opens a two-byte character that the line feed cuts
  // short. Each becomes one U+FFFD (three bytes), and the line feed still ends its line.
  Result<Lines> lines = read_log_tail(write("ok\n\xff ready\xc3\n"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (Lines{"ok", "\xef\xbf\xbd ready\xef\xbf\xbd"}));
}

TEST_F(LogTail, RefusesWhatIsNotARegularFile) {
  // Each refusal must be an error and not an empty list, which would look like an empty log.
  Result<Lines> directory = read_log_tail(folder.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().to_string(), "I/O error: Is a directory (os error 21)");

  // A FIFO without a writer would hold up a blocking open for ever.
  const auto fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Result<Lines> pipe = read_log_tail(fifo);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().to_string(), "I/O error: Log path is not a regular file");

  Result<Lines> missing = read_log_tail(folder.path() / "absent.log");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvane::reconciler::health
