/*
 * Pins down the shell's rules for text that comes from the page or the web: which addresses the
 * window may show, where a download is saved, which links go to the system's opener, and which
 * event names are accepted. The rules are plain functions, so most tests are tables of input and
 * expected answer. Only the test for name clashes needs a real folder, because that rule looks at
 * what is already on disk.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/event_name.hpp"
#include "shell/open_url.hpp"
#include "shell/web_policy.hpp"

namespace {

TEST(ShellWebPolicy, OnlyTheAppsOriginIsShown) {
  // The two answers differ for blob: addresses of the app's origin and for about:blank, which may
  // be navigated to but do not count as the app's own address.
  struct Case {
    const char* uri;
    bool app;
    bool navigable;
  };
  // The origin has to match exactly. A port or a user name in front of localhost is enough to
  // refuse an otherwise matching address.
  const Case cases[] = {
      {"corvane://localhost/", true, true},
      {"corvane://localhost/settings?x=1#y", true, true},
      {"corvane://localhost:8080/", false, false},
      {"corvane://user@localhost/", false, false},
      {"corvane://evil.example/", false, false},
      {"http://localhost:7340/api/docs", false, false},
      {"https://example.com/", false, false},
      {"file:///etc/passwd", false, false},
      {"blob:corvane://localhost/5d2c", false, true},
      {"blob:https://example.com/5d2c", false, false},
      {"about:blank", false, true},
      {"data:text/html,<script>1</script>", false, false},
      {"", false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.uri);
    EXPECT_EQ(app_lib::is_app_uri(test.uri), test.app);
    EXPECT_EQ(app_lib::is_allowed_navigation(test.uri), test.navigable);
  }
}

TEST(ShellWebPolicy, DownloadsStayInTheDownloadFolder) {
  EXPECT_EQ(app_lib::download_destination("/home/u/Downloads", "logs.json"), "/home/u/Downloads/logs.json");
  // Only the last component of the suggested name is used, so neither leading dots nor an absolute
  // path leaves the folder. If nothing usable remains, as with an empty name or "..", the file is
  // called "download".
  EXPECT_EQ(app_lib::download_destination("/home/u/Downloads", "../../.bashrc"), "/home/u/Downloads/.bashrc");
  EXPECT_EQ(app_lib::download_destination("/home/u/Downloads", "/etc/passwd"), "/home/u/Downloads/passwd");
  EXPECT_EQ(app_lib::download_destination("/home/u/Downloads", ""), "/home/u/Downloads/download");
  EXPECT_EQ(app_lib::download_destination("/home/u/Downloads", "dir/.."), "/home/u/Downloads/download");
}

// A fresh folder, removed with everything in it.
struct ScratchDownloadFolder {
  ScratchDownloadFolder() {
    char pattern[] = "/tmp/corvane-downloads-XXXXXX";
    // A constructor cannot fail the test, so an error leaves the path empty and the test asserts
    // on that.
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~ScratchDownloadFolder() {
    // The error_code overload keeps the destructor from throwing when a removal fails.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

TEST(ShellWebPolicy, ADownloadNeverReplacesAFileInTheFolder) {
  const ScratchDownloadFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::filesystem::path& folder = scratch.path;
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next step.
  const auto touch = [&](const char* name) { std::ofstream(folder / name) << "kept"; };
  touch("logs.txt");
  touch("logs (1).txt");
  touch("README");
  // The link's target does not exist. A check that follows links would call the name free, yet it
  // is taken.
  std::filesystem::create_symlink(folder / "gone", folder / "dangling.txt");
  std::filesystem::create_directory(folder / "dir");

  struct Case {
    const char* suggested;
    const char* saved_as;
  };
  // The number goes before the extension, or at the end without one, and counts up to the first
  // free name: logs.txt and logs (1).txt exist, so the result is logs (2).txt. The row with ../
  // shows that the folder part is dropped before the clash is looked for.
  const Case cases[] = {
      {"fresh.json", "fresh.json"},   {"logs.txt", "logs (2).txt"},   {"README", "README (1)"},
      {"dangling.txt", "dangling (1).txt"}, {"dir", "dir (1)"},     {"../logs.txt", "logs (2).txt"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.suggested);
    EXPECT_EQ(app_lib::download_destination(folder, test.suggested), folder / test.saved_as);
  }
}

TEST(ShellOpenUrl, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* url;
    bool openable;
  };
  const Case cases[] = {
      {"https://corvaneapp.com/docs", true},   {"http://192.168.1.5:8080/", true},
      {"HTTPS://example.com", true},           {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},          {"corvane://localhost/", false},
      {"mailto:someone@example.com", false},   {"ssh://host", false},
      {"https:///no-host", false},             {"/relative/path", false},
      {"", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    EXPECT_EQ(app_lib::is_openable_url(test.url), test.openable);
  }
}

TEST(ShellEventName, LettersDigitsAndFourMarks) {
  // The four marks are colon, hyphen, underscore and slash.
  for (const char* name : {"service:mode", "update-download-progress", "service:health_check", "a/b", "X9"}) {
    EXPECT_TRUE(app_lib::is_valid_event_name(name)) << name;
  }
  // The empty name is refused, and so is a letter outside ASCII such as é.
  for (const char* name : {"", "service mode", "service.mode", "ev\"il", "é", "a\nb"}) {
    EXPECT_FALSE(app_lib::is_valid_event_name(name)) << name;
  }
}

}  // namespace
