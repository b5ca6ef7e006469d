// Unpacking a large tar.gz of many small files: extract_archive against `tar xzf` of the same
// archive, alternating, each into a fresh folder. Prints both times and their ratio.
//
//   extract_bench [work folder] [rounds]

#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/extract_archive.hpp"

// Builds a gzip-compressed pax archive from generated text in a work folder, then times two
// extractors on it round after round. main drives the order: build_archive once, then in each
// round one call of time_ours and one of time_tar, whose seconds go into separate lists for the
// median and best lines. The timing functions return only the seconds spent extracting, so setup,
// sync and removal of the output stay outside the figures. Failures reach main as exceptions,
// which it prints before returning 1.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ArchiveWriteFree {
  void operator()(struct archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Text from a small vocabulary with numbers mixed in: compresses about as well as source code.
class ContentGenerator {
 public:
  // Appends words until the text reaches the requested size, then cuts it back, so the result has
  // exactly that many bytes and may end in the middle of a word.
  std::string next(std::size_t size) {
    static const char* const words[] = {"service", "engine",  "return", "const",  "static", "folder", "value",
                                        "archive", "extract", "result", "string", "config", "handler", "stream",
                                        "buffer",  "socket",  "thread", "module", "import", "export"};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
      // One draw feeds several choices from different bits: the low end picks the word, bits from
      // 8 up the separator (a newline about one time in seven), bits from 16 up whether a number
      // follows.
      const std::uint64_t r = step();
      text += words[r % 20];
      text += (r >> 8) % 7 == 0 ? '\n' : ' ';
      if ((r >> 16) % 5 == 0) text += std::to_string((r >> 24) % 100000);
    }
    text.resize(size);
    return text;
  }
  // Xorshift step over state shared by the whole generator. The state must not be zero, since zero
  // would only yield zero again; the fixed nonzero start makes each run build the same contents.
  std::uint64_t step() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Write callback for libarchive: client is the FILE* given to archive_write_open, and the returned
// count tells the library how much was taken.
la_ssize_t write_to_file(struct archive*, void* client, const void* buffer, size_t length) {
  return static_cast<la_ssize_t>(std::fwrite(buffer, 1, length, static_cast<std::FILE*>(client)));
}

// 20,000 files of 1-8 KiB in 200 folders of two levels, plus 20 files of 1 MiB.
std::uint64_t build_archive(const fs::path& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path.string());
  std::unique_ptr<struct archive, ArchiveWriteFree> writer(archive_write_new());
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_add_filter_gzip(writer.get());
  archive_write_open(writer.get(), out, nullptr, write_to_file, nullptr);

  ContentGenerator generator;
  std::uint64_t total = 0;
  // Writes one regular file, header first and then data. The size must be set before the header,
  // because the format stores it there; total counts the unpacked bytes.
  const auto add = [&](const std::string& name, const std::string& content) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_mtime(entry.get(), 1'600'000'000, 0);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_write_header(writer.get(), entry.get());
    archive_write_data(writer.get(), content.data(), content.size());
    total += content.size();
  };
  for (int folder = 0; folder < 200; ++folder) {
    // Folder 37, for example, becomes pkg/mod-1/sub-17/, giving ten mod folders with twenty sub
    // folders in each.
    const std::string prefix = "pkg/mod-" + std::to_string(folder / 20) + "/sub-" + std::to_string(folder % 20) + "/";
    for (int file = 0; file < 100; ++file) {
      // Sizes run from 1024 to 8191 bytes.
      add(prefix + "file-" + std::to_string(file) + ".txt", generator.next(1024 + generator.step() % (7 * 1024)));
    }
  }
  for (int large = 0; large < 20; ++large) add("assets/blob-" + std::to_string(large) + ".bin", generator.next(1 << 20));
  // Closing flushes the remaining compressed data through write_to_file, so it has to come before
  // fclose.
  archive_write_close(writer.get());
  writer.reset();
  std::fclose(out);
  return total;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The clock stops before the result is examined, so building an error message is not timed.
double time_ours(const fs::path& archive, const fs::path& target) {
  const auto start = Clock::now();
  const auto result = corvane::archive::extract_archive(archive, target);
  const double elapsed = seconds_since(start);
  if (!result) throw std::runtime_error(result.error().to_string());
  return elapsed;
}

double time_tar(const fs::path& archive, const fs::path& target) {
  // tar needs the folder given to -C to exist already; creating it here keeps that out of the
  // measured time.
  fs::create_directories(target);
  std::string archive_text = archive.string();
  std::string target_text = target.string();
  char* argv[] = {const_cast<char*>("tar"), const_cast<char*>("xzf"), archive_text.data(), const_cast<char*>("-C"),
                  target_text.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "tar", nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("cannot start tar");
  int status = 0;
  // A signal can interrupt waitpid before tar has ended, so the wait is repeated on EINTR.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The time covers starting the tar process and waiting for its exit as well as the unpacking.
  const double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("tar failed");
  return elapsed;
}

// Takes its own copy to sort and needs at least one value. Seven values give index 3, the middle
// one; four give index 2, the upper of the two middle ones.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
    // The process id keeps runs that share a base folder apart.
    const fs::path work = base / ("corvane-extract-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path archive = work / "data.tar.gz";

    const auto build_start = Clock::now();
    const std::uint64_t bytes = build_archive(archive);
    std::printf("archive: 20,020 files, %.1f MiB unpacked, %.1f MiB compressed, built in %.1f s\n",
                static_cast<double>(bytes) / (1 << 20), static_cast<double>(fs::file_size(archive)) / (1 << 20),
                seconds_since(build_start));

    std::vector<double> ours;
    std::vector<double> tar;
    for (int round = 0; round < rounds; ++round) {
      // Alternate which goes first so that neither always meets the other's write-back.
      for (int turn = 0; turn < 2; ++turn) {
        // Round 0 runs extract_archive first, round 1 runs tar first, and so on.
        const bool ours_turn = (round + turn) % 2 == 0;
        const fs::path target = work / ((ours_turn ? "ours-" : "tar-") + std::to_string(round));
        ::sync();
        const double elapsed = ours_turn ? time_ours(archive, target) : time_tar(archive, target);
        (ours_turn ? ours : tar).push_back(elapsed);
        // Removed after the time is taken, and before the sync that precedes the next extraction.
        fs::remove_all(target);
      }
      std::printf("round %d: extract_archive %.3f s, tar xzf %.3f s\n", round + 1, ours.back(), tar.back());
    }
    const double ours_median = median(ours);
    const double tar_median = median(tar);
    std::printf("median: extract_archive %.3f s, tar xzf %.3f s, ratio %.2f\n", ours_median, tar_median,
                ours_median / tar_median);
    std::printf("best:   extract_archive %.3f s, tar xzf %.3f s, ratio %.2f\n", *std::min_element(ours.begin(), ours.end()),
                *std::min_element(tar.begin(), tar.end()),
                *std::min_element(ours.begin(), ours.end()) / *std::min_element(tar.begin(), tar.end()));
    fs::remove_all(work);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "extract_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
