#include "proc/file_pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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

// The resident size of the mapping that starts at `address`, from this process's table.
std::optional<std::size_t> resident_kib(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  std::ostringstream start;
  start << std::hex << reinterpret_cast<std::uintptr_t>(address) << '-';
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    if (line.rfind(start.str(), 0) == 0) inside = true;
    if (inside && line.rfind("Rss:", 0) == 0) return std::stoul(line.substr(4));
  }
  return std::nullopt;
}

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

TEST(UnmodifiedFilePages, DropsTheFilesPagesAndKeepsPagesTheProcessWrote) {
  const testing::TempDir folder;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string content = [&] {
    std::string text;
    for (std::size_t i = 0; i < 4 * page; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
  }();
  const std::string path = (folder.path() / "segment").string();
  std::ofstream(path, std::ios::binary) << content;
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);

  // Read-only code or data as the loader maps it, and a segment written before it was made
  // read-only, as relocations write one.
  const Mapped code(fd.get(), content.size(), PROT_READ);
  Mapped relocated(fd.get(), content.size(), PROT_READ | PROT_WRITE);
  ASSERT_NE(code.address, MAP_FAILED);
  ASSERT_NE(relocated.address, MAP_FAILED);
  std::memcpy(relocated.address, "relocated", 9);
  ASSERT_EQ(::mprotect(relocated.address, relocated.size, PROT_READ), 0);
  ASSERT_EQ(std::string_view(code.bytes(), content.size()), content);
  ASSERT_EQ(resident_kib(code.address), 4 * page / 1024);

  EXPECT_GE(drop_unmodified_file_pages(), 4 * page);

  EXPECT_EQ(resident_kib(code.address), 0u);
  EXPECT_EQ(std::string_view(code.bytes(), content.size()), content);
  EXPECT_EQ(std::string_view(relocated.bytes(), 9), "relocated");
  EXPECT_EQ(std::string_view(relocated.bytes() + 9, content.size() - 9), std::string_view(content).substr(9));
}

}  // namespace
}  // namespace corvane::proc
