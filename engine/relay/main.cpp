// corvane-log-relay: carries a child's standard output and standard error into its rotating log
// files. The engine starts one per binary service and hands it the pipes' read ends as descriptors
// 3 (stdout) and 4 (stderr), keeping none itself, so the child's output stays captured when the
// engine ends or crashes. It runs in a session of its own, ignores SIGPIPE, SIGHUP and SIGINT, and
// ends once both streams have ended. One thread waits on both pipes: a relay runs beside every
// child, so its memory and wake-ups count fifty times over (a thread per stream, which saves the
// wait's system call, bought nothing measurable at a line a second and cost a stack per relay).
//
//   corvane-log-relay [--max-bytes N] [--max-files N] STDOUT_LOG STDERR_LOG

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output_copier.hpp"
#include "rotating_writer.hpp"
#include "stream_watch.hpp"

namespace {

constexpr int kStdoutFd = 3;
constexpr int kStderrFd = 4;

struct Options {
  std::uint64_t max_bytes = 10 * 1024 * 1024;
  std::uint64_t max_files = 5;
  std::string stdout_log;
  std::string stderr_log;
};

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if ((argument == "--max-bytes" || argument == "--max-files") && i + 1 < argc) {
      const auto value = parse_count(argv[++i]);
      if (!value) return std::nullopt;
      (argument == "--max-bytes" ? options.max_bytes : options.max_files) = *value;
    } else if (!argument.empty() && argument[0] != '-') {
      paths.emplace_back(argument);
    } else {
      return std::nullopt;
    }
  }
  if (paths.size() != 2 || options.max_bytes == 0) return std::nullopt;
  options.stdout_log = paths[0];
  options.stderr_log = paths[1];
  return options;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: corvane-log-relay [--max-bytes N] [--max-files N] STDOUT_LOG STDERR_LOG\n");
    return 2;
  }
  // The engine's terminal, its hang-up and a Ctrl-C aimed at its group must not end the capture.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::setsid();

  using corvane::relay::OutputCopier;
  using corvane::relay::RotatingWriter;
  // Both writers exist (and so both files) before either stream is read.
  RotatingWriter stdout_writer(options->stdout_log, options->max_bytes, options->max_files);
  RotatingWriter stderr_writer(options->stderr_log, options->max_bytes, options->max_files);

  std::array<OutputCopier, 2> copiers{OutputCopier(kStdoutFd, stdout_writer, "stdout"),
                                      OutputCopier(kStderrFd, stderr_writer, "stderr")};
  corvane::relay::StreamWatch watch(
      {is_open(kStdoutFd) ? kStdoutFd : -1, is_open(kStderrFd) ? kStderrFd : -1});
  // Shared by both streams: a copier keeps nothing in it between reads.
  static std::array<char, OutputCopier::read_buffer_size> buffer;
  while (watch.watching_any()) {
    // Only EINTR or a passing ENOMEM can fail the wait; ending would leave the child's pipes
    // without a reader, so it waits again.
    const corvane::relay::StreamWatch::Ready ready = watch.wait();
    for (std::size_t stream = 0; stream < copiers.size(); ++stream) {
      if (ready[stream] && !copiers[stream].copy_some(buffer)) watch.stop_watching(stream);
    }
  }
  return 0;
}
