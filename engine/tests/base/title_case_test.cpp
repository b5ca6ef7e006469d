#include "base/title_case.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

TEST(TitleCaseLabel, SplitsWordsAndCapitalises) {
  const std::pair<const char*, const char*> cases[] = {
      {"my-service", "My Service"},
      {"my_service", "My Service"},
      {"myService", "My Service"},
      {"HTTPServer", "Http Server"},
      {"API_KEY", "Api Key"},
      {"api2", "Api 2"},
      {"node18-runtime", "Node 18 Runtime"},
      {"my--service", "My Service"},
      {"-x-", "X"},
      {"my.service", "My.service"},
      {"ABC", "Abc"},
      {"ABc", "A Bc"},
      {"", ""},
      {"---", ""},
      {"2fa", "2 Fa"},
      {"X2", "X 2"},
      // Full case mapping: the capital of ß is two characters.
      {"\xC3\x9F" "tra\xC3\x9F" "e", "SStra\xC3\x9F" "e"},
      // A base letter with a combining mark is one character and stays whole.
      {"e\xCC\x81t\xC3\xA9", "E\xCC\x81t\xC3\xA9"},
      {"\xC3\xA9l\xC3\xA8veID", "\xC3\x89l\xC3\xA8ve Id"},
      {"\xE6\x9C\x8D\xE5\x8A\xA1", "\xE6\x9C\x8D\xE5\x8A\xA1"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(title_case_label(key), label) << key;
}

// A field of /proc/self/status in KiB, such as "VmRSS" or "VmHWM".
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Lets VmHWM show the peak of what follows rather than of earlier tests in the same process.
void reset_peak_memory() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, "5", 1);
  ::close(fd);
}

TEST(TitleCaseLabel, MemoryStaysASmallMultipleOfTheKey) {
  constexpr std::size_t key_size = std::size_t{4} << 20;
  std::string key;
  while (key.size() < key_size) key += "myServiceName2-";
  key.resize(key_size);

  const long before = status_kib("VmRSS");
  reset_peak_memory();
  const std::string label = title_case_label(key);
  const long peak = status_kib("VmHWM");
  ASSERT_GT(before, 0);
  EXPECT_TRUE(label.starts_with("My Service Name 2 My Service"));
  // The key itself was there before; the label adds about 1.2 times its size.
  EXPECT_LT(peak - before, static_cast<long>(4 * key_size / 1024)) << "KiB above the resident size before";
}

}  // namespace
}  // namespace corvane::base
