/*
 * Checks what list_service_logs returns for the stdout.log and stderr.log files that the tests
 * write into a service's folder. The fixture class sets a manifest naming only api, because names
 * outside the manifest are refused. Its logs helper runs the call to the end and turns an error
 * into an exception, so tests that expect an error call the reconciler directly.
 */
#include <gtest/gtest.h>

#include "reconciler/reconciler/reconciler_fixture.hpp"

namespace corvane::reconciler::reconciler::testing {
namespace {

class ServiceLogsTest : public ReconcilerFixture {
 public:
  ServiceLogsTest() { set_manifest(manifest_of({binary_service("api")})); }

  std::vector<LogEntry> logs(const std::string& name, std::optional<std::size_t> lines = std::nullopt) {
    auto listed = block_on(reconciler().list_service_logs(name, lines));
    if (!listed) throw std::runtime_error(listed.error().to_string());
    return *listed;
  }

  static std::vector<std::string> messages(const std::vector<LogEntry>& entries, LogSource source) {
    std::vector<std::string> found;
    for (const LogEntry& entry : entries) {
      if (entry.source == source) found.push_back(entry.message);
    }
    return found;
  }

  static std::string numbered_lines(int count, const std::string& prefix) {
    std::string text;
    for (int line = 1; line <= count; ++line) text += prefix + std::to_string(line) + "\n";
    return text;
  }
};

TEST_F(ServiceLogsTest, ReturnsTheTailOfEachFileStdoutFirst) {
  write_file(service_dir("api") / "stdout.log", numbered_lines(150, "out "));
  write_file(service_dir("api") / "stderr.log", numbered_lines(3, "err "));

  struct Case {
    std::optional<std::size_t> lines;
    std::size_t stdout_count;
    std::size_t stderr_count;
  };
  // The limit applies to each file, not to the whole answer: 2 gives two entries from each.
  // Without a value it is 100, so the 150 lines are cut and the 3 are not, and 0 gives an empty
  // list rather than the default.
  for (const Case& c : {Case{std::nullopt, 100, 3}, Case{2, 2, 2}, Case{0, 0, 0}, Case{1000, 150, 3}}) {
    SCOPED_TRACE(c.lines ? std::to_string(*c.lines) : "default");
    const std::vector<LogEntry> entries = logs("api", c.lines);
    ASSERT_EQ(entries.size(), c.stdout_count + c.stderr_count);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool out = i < c.stdout_count;
      EXPECT_EQ(entries[i].source, out ? LogSource::Stdout : LogSource::Stderr);
      EXPECT_EQ(entries[i].level, out ? "info" : "error");
      EXPECT_EQ(entries[i].timestamp, clock_.now_utc());
    }
    if (c.stdout_count > 0) {
      EXPECT_EQ(entries.front().message, "out " + std::to_string(150 - c.stdout_count + 1));
      EXPECT_EQ(entries[c.stdout_count - 1].message, "out 150");
    }
    if (c.stderr_count > 0) { EXPECT_EQ(entries.back().message, "err 3"); }
  }
}

TEST_F(ServiceLogsTest, SplitsLinesAtNewlinesOnlyAndDecodesBadBytesLossily) {
  // A carriage return is dropped only directly before a newline; one inside a line, or at the end
  // of a last line without a newline, stays in the message. The empty line is an entry of its own,
  // and the byte 0xff, which is not valid UTF-8, becomes U+FFFD.
  write_file(service_dir("api") / "stdout.log", "crlf\r\nbare\rcr\n\nstray \xff byte\nlast line keeps its \r");
  EXPECT_EQ(messages(logs("api"), LogSource::Stdout),
            (std::vector<std::string>{"crlf", "bare\rcr", "", "stray \xEF\xBF\xBD byte", "last line keeps its \r"}));
}

TEST_F(ServiceLogsTest, MissingFilesGiveNoEntries) {
  EXPECT_TRUE(logs("api").empty());
  write_file(service_dir("api") / "stderr.log", "only errors\n");
  const std::vector<LogEntry> entries = logs("api");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, LogSource::Stderr);
}

TEST_F(ServiceLogsTest, AFileThatCannotBeReadFailsTheWholeCall) {
  write_file(service_dir("api") / "stdout.log", "fine\n");
  // A directory in the log file's place makes reading fail whatever rights the test runs with. The
  // readable stdout.log beside it must not come back as a partial answer.
  fs::create_directories(service_dir("api") / "stderr.log");
  auto listed = block_on(reconciler().list_service_logs("api", std::nullopt));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(), "I/O error: Is a directory (os error 21)");
}

TEST_F(ServiceLogsTest, RefusesServicesTheManifestDoesNotName) {
  auto unknown = block_on(reconciler().list_service_logs("ghost", std::nullopt));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "Service 'ghost' error: Service not found in manifest");

}

using LogsWithoutManifestTest = ReconcilerFixture;

TEST_F(LogsWithoutManifestTest, RefusesEveryName) {
  auto none = block_on(reconciler().list_service_logs("api", std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Manifest error: No manifest loaded");
}

// A manifest handed over as an object is not validated; its keys must still not lead out of the
// service's own folder.
TEST_F(ServiceLogsTest, AKeyThatIsNotOnePathComponentReadsNoFile) {
  manifest::Manifest manifest = manifest_of({binary_service("api")});
  for (const std::string key : {"../api", "..", "api/../api", "."}) manifest.services.emplace(key, binary_service("x"));
  set_manifest(manifest);
  write_file(service_dir("api") / "stdout.log", "secret\n");
  write_file(data_dir() / "stdout.log", "outside\n");
  for (const std::string key : {"../api", "..", "api/../api", "."}) {
    SCOPED_TRACE(key);
    // The keys are in the manifest, so the lookup accepts them. The helper throws on an error, so
    // an empty result means that the call succeeded and found no entries.
    EXPECT_TRUE(logs(key).empty());
  }
  EXPECT_EQ(logs("api").size(), 1u);
}

}  // namespace
}  // namespace corvane::reconciler::reconciler::testing
