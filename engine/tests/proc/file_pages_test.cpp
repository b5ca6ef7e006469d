/*
 * Checks which page ranges are picked out of smaps text, and that dropping them takes a library's
 * code out of memory without harming it. The first test passes hand-built tables to
 * `unmodified_file_pages`. The second works on the running process: it makes SQLite's code and a
 * mapped file resident, calls `drop_unmodified_file_pages`, and compares the sizes in
 * /proc/self/smaps. SQLite has to be called before the drop, or there would be no resident code to
 * lose.
 */
#include "proc/file_pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace corvane::proc {
namespace {

std::string mapping(std::string_view range, std::string_view perms, std::string_view path, int rss_kib,
                    std::optional<int> anonymous_kib) {
  std::string text = std::string(range) + " " + std::string(perms) + " 00001000 fe:00 5440021";
  if (!path.empty()) text += "                    " + std::string(path);
  text += "\nSize:               4128 kB\nKernelPageSize:        4 kB\nRss:            " + std::to_string(rss_kib) +
          " kB\nPss:                  12 kB\n";
  // Leaving the line out differs from writing 0 kB: with the same r-xp library mapping, 0 gives a
  // range and a missing line gives none.
  if (anonymous_kib) text += "Anonymous:      " + std::to_string(*anonymous_kib) + " kB\n";
  text += "VmFlags: rd ex mr mw me sd\n";
  return text;
}

TEST(UnmodifiedFilePages, TakesOnlyReadOnlyPrivateFileMappingsWithoutCopiedPages) {
  struct Case {
    const char* name;
    std::string smaps;
    std::vector<PageRange> expected;
  };
  // The third number of an expected range is its resident bytes, not its length: 1000-3000 spans
  // 8192 bytes, but with an Rss of 4 kB the result is 4096.
  const Case cases[] = {
      {"code of a library", mapping("7f00a000-7f00c000", "r-xp", "/usr/lib/libc.so.6", 8, 0),
       {{0x7f00a000, 0x7f00c000, 8192}}},
      {"read-only data", mapping("1000-3000", "r--p", "/opt/corvane/corvane", 4, 0), {{0x1000, 0x3000, 4096}}},
      {"a deleted executable", mapping("1000-3000", "r-xp", "/opt/corvane/corvane (deleted)", 8, 0),
       {{0x1000, 0x3000, 8192}}},
      {"relocated read-only data", mapping("1000-3000", "r--p", "/usr/lib/libc.so.6", 8, 4), {}},
      {"no Anonymous line", mapping("1000-3000", "r-xp", "/usr/lib/libc.so.6", 8, std::nullopt), {}},
      {"writable data", mapping("1000-3000", "rw-p", "/usr/lib/libc.so.6", 8, 0), {}},
      {"shared file", mapping("1000-3000", "r--s", "/data/corvane.db-shm", 8, 0), {}},
      {"anonymous memory", mapping("1000-3000", "r--p", "", 8, 0), {}},
      {"kernel pages", mapping("1000-3000", "r-xp", "[vdso]", 4, 0), {}},
      {"guard page", mapping("1000-3000", "---p", "/usr/lib/libc.so.6", 0, 0), {}},
      {"nothing resident", mapping("1000-3000", "r-xp", "/usr/lib/libc.so.6", 0, 0), {}},
      {"a table of several",
       mapping("1000-3000", "r--p", "/a", 8, 0) + mapping("3000-4000", "r--p", "/a", 4, 4) +
           mapping("4000-9000", "r-xp", "/a", 20, 0) + mapping("9000-a000", "rw-p", "/a", 4, 4),
       {{0x1000, 0x3000, 8192}, {0x4000, 0x9000, 20480}}},
      {"a table cut short", mapping("1000-3000", "r-xp", "/a", 8, 0) + "4000-5000 r-xp 00000000 fe:00 1 /b\nRss: 4 kB\n",
       {{0x1000, 0x3000, 8192}}},
      {"empty", "", {}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(unmodified_file_pages(item.smaps), item.expected);
  }
}

// The resident size of the first mapping that `matches` its header line, from this process's table.
template <class Matches>
std::optional<std::size_t> resident_kib(Matches matches) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    // Once the header has matched, `inside` stays set, so the next Rss line is that mapping's own.
    // `stoul` skips the padding and stops before " kB".
    if (!inside && matches(line)) inside = true;
    if (inside && line.rfind("Rss:", 0) == 0) return std::stoul(line.substr(4));
  }
  return std::nullopt;
}

std::optional<std::size_t> resident_kib_at(const void* address) {
  std::ostringstream start;
  // smaps writes addresses in hex without 0x, so 0x7f00a000 is looked for as "7f00a000-". The dash
  // keeps a longer address with the same leading digits from matching. An address in the middle of
  // a mapping finds nothing.
  start << std::hex << reinterpret_cast<std::uintptr_t>(address) << '-';
  return resident_kib([&](const std::string& line) { return line.rfind(start.str(), 0) == 0; });
}

std::optional<std::size_t> sqlite_code_kib() {
  return resident_kib([](const std::string& line) {
    return line.find(" r-xp ") != std::string::npos && line.find("/libsqlite3.so") != std::string::npos;
  });
}

// A library the engine uses only now and then, called through its own relocated pointers and ours.
bool sqlite_answers() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return false;
  const bool answered = sqlite3_exec(db, "create table t(x); insert into t values (1);", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return answered;
}

// Owns one private mapping and unmaps it at the end of the scope. mmap reports failure as
// MAP_FAILED, not null, so that value marks having nothing to unmap.
struct Mapped {
  void* address = MAP_FAILED;
  std::size_t size = 0;
  Mapped(int fd, std::size_t bytes, int protection) : size(bytes) {
    address = ::mmap(nullptr, bytes, protection, MAP_PRIVATE, fd, 0);
  }
  ~Mapped() {
    if (address != MAP_FAILED) ::munmap(address, size);
  }
  const char* bytes() const { return static_cast<const char*>(address); }
};

TEST(UnmodifiedFilePages, DropsLibraryCodeAndLeavesRelocatedDataAndOtherFileMappings) {
  const testing::TempDir folder;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string content = [&] {
    std::string text;
    // 26 does not divide a page: with 4096 bytes the four pages start with a, o, c and q, so a
    // page in the wrong place would show in the comparison.
    for (std::size_t i = 0; i < 4 * page; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
  }();
  const std::string path = (folder.path() / "segment").string();
  // The temporary stream is destroyed at the end of this statement, which flushes the text before
  // the file is opened and mapped.
  std::ofstream(path, std::ios::binary) << content;
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // A file the process reads through a mapping of its own: it could unmap it at any time.
  const Mapped mapped_file(fd.get(), content.size(), PROT_READ);
  ASSERT_NE(mapped_file.address, MAP_FAILED);
  // The comparison also reads every page of the mapping, which brings all four in; the resident
  // size expected after the drop relies on it.
  ASSERT_EQ(std::string_view(mapped_file.bytes(), content.size()), content);
  ASSERT_TRUE(sqlite_answers());
  ASSERT_GT(sqlite_code_kib().value_or(0), 0u);

  EXPECT_GT(drop_unmodified_file_pages(), 0u);

  // Zero means the mapping is still listed with nothing resident. Had it vanished from the table,
  // the result would be nullopt and the check would fail.
  EXPECT_EQ(sqlite_code_kib(), 0u);
  // With 4096-byte pages this is 16 kB, the whole file. The mapping is private and read-only, as
  // ranges taken from text are, yet the drop must leave it alone.
  EXPECT_EQ(resident_kib_at(mapped_file.address), 4 * page / 1024);
  // Its code comes back, and its relocated data was never dropped.
  EXPECT_TRUE(sqlite_answers());
  EXPECT_EQ(std::string_view(mapped_file.bytes(), content.size()), content);
}

}  // namespace
}  // namespace corvane::proc
