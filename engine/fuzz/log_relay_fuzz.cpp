// The log relay's line splitting and rotation: random writes into a child's output pipe, copied
// by the relay's OutputCopier into its RotatingWriter under small limits. Every byte must end in
// exactly one file, in order, with the line endings the copier promises (an LF, and a CR right
// before it, become one LF; a last unended line gains one); every rotated file is exactly the size
// limit and none is over it. With a small number of files kept, what is left is the newest part.
//
// Input: the size limit (1 byte), the files kept (1 byte; 0x80 and above: all), then operations:
// a byte whose low seven bits plus one are a chunk's length and whose high bit restarts the relay
// (a new writer over the same files) when the output so far ends a line, followed by the chunk.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relay/output_copier.hpp"
#include "relay/rotating_writer.hpp"
#include "support/fuzz_support.hpp"

namespace {

using namespace corvane;
constexpr const char* kName = "log_relay_fuzz";

std::string expected_output(std::string_view input) {
  std::string out;
  while (!input.empty()) {
    const std::size_t lf = input.find('\n');
    std::string_view line = input.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += line;
    out += '\n';
    input = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t bytes_choice = input.byte();
  const std::uint8_t files_choice = input.byte();
  const bool unlimited = files_choice >= 0x80;
  // Each rotation renames every file kept, so with no bound on their number a limit of a few bytes
  // makes an input's renames grow with its square; such runs take a limit of at least 16 bytes.
  const std::uint64_t max_bytes = (unlimited ? 16 : 1) + bytes_choice % 64;
  const std::uint64_t max_files = unlimited ? std::uint64_t{1} << 40 : files_choice % 4;

  fuzz::TempFolder folder("corvane-relay-fuzz");
  const std::string path = (folder.path() / "logs" / "stdout.log").string();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) fuzz::fail(kName, "pipe");

  std::string written;
  auto writer = std::make_unique<relay::RotatingWriter>(path, max_bytes, max_files);
  auto copier = std::make_unique<relay::OutputCopier>(pipe_fds[0], *writer, "stdout");
  std::vector<char> buffer(128);
  while (!input.empty()) {
    const std::uint8_t op = input.byte();
    if ((op & 0x80) && (written.empty() || written.back() == '\n')) {
      copier.reset();
      writer = std::make_unique<relay::RotatingWriter>(path, max_bytes, max_files);
      copier = std::make_unique<relay::OutputCopier>(pipe_fds[0], *writer, "stdout");
    }
    const std::string_view chunk = input.bytes(1 + (op & 0x7f));
    if (chunk.empty()) break;
    if (::write(pipe_fds[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      fuzz::fail(kName, "write into the pipe");
    }
    written += chunk;
    // Exactly the chunk is in the pipe, so one read of its size takes it all.
    if (!copier->copy_some(std::span<char>(buffer.data(), chunk.size()))) fuzz::fail(kName, "copy_some ended early");
  }
  ::close(pipe_fds[1]);
  if (copier->copy_some(buffer)) fuzz::fail(kName, "copy_some went on after the end");
  ::close(pipe_fds[0]);
  copier.reset();
  writer.reset();

  // The files, oldest first: the highest number, down to 1, then the active file.
  std::vector<std::uint64_t> numbers;
  bool active = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "logs")) {
    const std::string name = entry.path().filename().string();
    if (name == "stdout.log") {
      active = true;
      continue;
    }
    if (name.rfind("stdout.log.", 0) != 0) fuzz::fail(kName, "a stray file: " + name);
    numbers.push_back(std::stoull(name.substr(11)));
  }
  std::sort(numbers.begin(), numbers.end());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != i + 1) fuzz::fail(kName, "rotation numbers with a gap");
  }
  if (!unlimited && numbers.size() > max_files) fuzz::fail(kName, "more rotated files than kept");
  std::string files;
  for (std::size_t i = numbers.size(); i-- > 0;) {
    const std::string part = read_file(path + "." + std::to_string(numbers[i]));
    if (part.size() != max_bytes) {
      fuzz::fail(kName, "rotated file " + std::to_string(numbers[i]) + " of " + std::to_string(part.size()) +
                            " bytes, the limit is " + std::to_string(max_bytes));
    }
    files += part;
  }
  if (active) {
    const std::string part = read_file(path);
    if (part.size() > max_bytes) fuzz::fail(kName, "active file over the limit");
    files += part;
  }
  const std::string expected = expected_output(written);
  if (unlimited ? files != expected
                : files.size() > expected.size() || expected.compare(expected.size() - files.size(), files.size(), files) != 0) {
    fuzz::fail(kName, "the files do not hold the output in order: expected " + std::to_string(expected.size()) +
                          " bytes, files hold " + std::to_string(files.size()));
  }
  return 0;
}
