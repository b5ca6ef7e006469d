/*
 * Copies small inputs through OutputCopier into a log file and compares the result with a simple
 * model of the line rules. expected_log builds the wanted text from the whole input at once, while
 * copy_through makes the copier read it from a file in pieces, so a difference points at the
 * handling of read boundaries or line ends.
 */
#include "relay/output_copier.hpp"

#include <fcntl.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reconciler/controller/controller_fixture.hpp"
#include "support/temp_dir.hpp"
#include "base/unique_fd.hpp"

namespace corvane::relay {
namespace {

namespace fs = std::filesystem;
using corvane::reconciler::controller::testing::read_file;

// What the log must hold for `input`: every line with one LF, the CR before an LF dropped, a last
// unended line ended.
std::string expected_log(const std::string& input) {
  std::string out;
  std::size_t start = 0;
  while (start < input.size()) {
    const auto lf = input.find('\n', start);
    if (lf == std::string::npos) {
      // No LF follows, so a CR at the end stays: "unended\r" becomes "unended\r\n".
      out += input.substr(start) + "\n";
      break;
    }
    std::string line = input.substr(start, lf - start);
    // Only one CR goes: "\r\r\n" leaves "\r\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += line + "\n";
    start = lf + 1;
  }
  return out;
}

// A file as input reads in exact buffer-sized pieces, so the cases can put bytes on the boundaries.
std::string copy_through(const std::string& input) {
  corvane::testing::TempDir folder("corvane-copier");
  { std::ofstream(folder.path() / "input", std::ios::binary) << input; }
  // The stream above closed at the end of its block, so the input is fully written before it is
  // opened here.
  base::UniqueFd source(::open((folder.path() / "input").c_str(), O_RDONLY | O_CLOEXEC));
  // The size limit is far above any input here, so the log never rotates and one file holds
  // everything.
  RotatingWriter writer((folder.path() / "stdout.log").string(), 1 << 30, 5);
  OutputCopier(source.get(), writer, "stdout").run();
  return read_file(folder.path() / "stdout.log");
}

constexpr std::size_t kBuffer = OutputCopier::read_buffer_size;

TEST(OutputCopier, LinesAcrossReadBoundariesComeOutAsWritten) {
  // One byte short of a read: a CR after it is the last byte of the first read and the LF opens
  // the second. With an "x" instead, the line fills the read exactly.
  const std::string filler(kBuffer - 1, 'f');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"CR LF split by a read", filler + "\r\nnext\n"},
      {"LF first byte of a read", filler + "x\nnext\n"},
      {"a line over three reads", "start\n" + std::string(2 * kBuffer + 7, 'l') + "\nend\n"},
      {"CR lines, then a read without any", std::string("a\r\nb\r\n") + std::string(kBuffer, 'p') + "\nq\n"},
      {"a CR not before LF stays", "one\rtwo\n\r\n\n"},
      {"CR LF and LF lines mixed in one read", "x\r\n\nyy\r\nz\n\r\r\n\r\nlast\r\n"},
      {"a carried line, then CR LF lines in the same read", filler + "x\r\nab\r\ncd\nef\r\n"},
      {"not UTF-8, as it came", "\xff\xfe\n\xc3\n"},
      {"a last line without LF", "done\nunended"},
      {"a last line ending in CR", "done\nunended\r"},
      {"nothing", ""},
  };
  for (const auto& [name, input] : cases) EXPECT_EQ(copy_through(input), expected_log(input)) << name;
}

}  // namespace
}  // namespace corvane::relay
