#include "utils/title_case.hpp"

#include <gtest/gtest.h>

namespace corvane::utils {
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

}  // namespace
}  // namespace corvane::utils
