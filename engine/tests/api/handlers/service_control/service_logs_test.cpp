/*
 * Tests the logs route by writing stdout.log and stderr.log into service folders and reading them
 * back with GET. The manifest decides whether a service is known, the files decide which lines are
 * answered, and a file that does not exist counts as empty. Stdout lines come first with level
 * info, stderr lines follow with level error. The time stamps come from the fixture's clock at the
 * moment of the answer.
 */
#include <gtest/gtest.h>

#include "api/handlers/service_control/service_control_fixture.hpp"
#include "support/archive_builder.hpp"

namespace corvane::api::testing {
namespace {

class ApiServiceLogs : public ServiceControlFixture {
 protected:
  // Set in the constructor so that it holds before the first call; the time stamp test then sets
  // clock_ by hand.
  ApiServiceLogs() { manual_clock_ = true; }
  // The text is written as given, so a test can leave out the last line end or put in raw bytes.
  // All missing folders are created, which lets a name such as "a/b" be used too.
  void write_log(const std::string& service, const std::string& file, const std::string& text) {
    fs::create_directories(service_dir(service));
    test_support::write_file(service_dir(service) / file, text);
  }
  // Each entry as "level source message".
  static std::vector<std::string> lines_of(const Answer& answer) {
    std::vector<std::string> lines;
    const json body = json::parse(answer.body);
    for (const json& entry : body.at("data")) {
      lines.push_back(entry.at("level").get<std::string>() + " " + entry.at("source").get<std::string>() + " " +
                      entry.at("message").get<std::string>());
    }
    // Counts the answered entries, unlike the total of the service list, which ignores the page:
    // lines=1 on two files gives 2.
    EXPECT_EQ(body.at("total"), lines.size());
    return lines;
  }
};

TEST_F(ApiServiceLogs, FailuresAnswer404ForUnknownServicesAnd500ForUnreadableFiles) {
  // Has to come before set_desired, as the error is that of an engine with no manifest at all.
  const Answer without_manifest = call("GET", "/api/services/api/logs");
  EXPECT_EQ(without_manifest.status, 404u);
  EXPECT_EQ(without_manifest.body,
            R"({"error":"Failed to get logs for service 'api': Manifest error: No manifest loaded"})");

  set_desired({binary_service("api"), binary_service("blocked")});
  // A folder in the log's place makes the read fail. Unlike a missing file, which gives no lines,
  // that is answered with 500.
  fs::create_directories(service_dir("blocked") / "stdout.log");
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/api/services/ghost/logs", 404,
       R"({"error":"Failed to get logs for service 'ghost': Service 'ghost' error: Service not found in manifest"})"},
      {"/api/services/blocked/logs", 500,
       R"x({"error":"Failed to get logs for service 'blocked': I/O error: Is a directory (os error 21)"})x"},
      {"/api/services/api/logs?lines=-3", 400, "Failed to deserialize query string: invalid digit found in string"},
      {"/api/services/api/logs?lines=1&lines=2", 400, "Failed to deserialize query string: duplicate field `lines`"},
      // The path is read before the query.
      {"/api/services/%FF/logs?lines=x", 400, "Invalid URL: Cannot parse `name` with value as UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Answer answer = call("GET", c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST_F(ApiServiceLogs, TheNewestLinesOfEachFileStdoutFirst) {
  set_desired({binary_service("api"), binary_service("quiet"), binary_service("errors")});
  // Reads as four lines: the "\r" before a line end is dropped, and the last line counts although
  // nothing ends it.
  write_log("api", "stdout.log", "one\ntwo\r\nbad \xff\xfe byte\nlast without end");
  write_log("api", "stderr.log", "oops\nagain\n");
  write_log("errors", "stderr.log", "only errors\n");
  // Each invalid byte becomes its own U+FFFD, EF BF BD in UTF-8, so the two bytes ff and fe give
  // two of them.
  const std::string bad = "bad \xEF\xBF\xBD\xEF\xBF\xBD byte";

  struct Case {
    std::string target;
    std::vector<std::string> lines;
  };
  // The count holds for each file, not for the sum: lines=1 answers the last line of stdout and
  // the last of stderr. A count beyond the file's length gives every line, and the unknown key
  // "other" is ignored.
  const std::vector<Case> cases = {
      {"/api/services/api/logs",
       {"info stdout one", "info stdout two", "info stdout " + bad, "info stdout last without end",
        "error stderr oops", "error stderr again"}},
      {"/api/services/api/logs?lines=1", {"info stdout last without end", "error stderr again"}},
      {"/api/services/api/logs?lines=0", {}},
      {"/api/services/api/logs?lines=18446744073709551615&other=1",
       {"info stdout one", "info stdout two", "info stdout " + bad, "info stdout last without end",
        "error stderr oops", "error stderr again"}},
      {"/api/services/errors/logs", {"error stderr only errors"}},
      {"/api/services/quiet/logs", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Answer answer = call("GET", c.target);
    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.headers.get("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(lines_of(answer), c.lines);
  }
}

TEST_F(ApiServiceLogs, EntriesAreStampedWhenAnswered) {
  set_desired({binary_service("api")});
  write_log("api", "stdout.log", "old line\n");
  // Set only after the line was written, so the expected stamp can come from nothing but the
  // answer's own time. The half second is written out as .500.
  clock_.set_utc(corvane::reconciler::testing::at("2030-01-02T03:04:05.5Z"));
  EXPECT_EQ(call("GET", "/api/services/api/logs").body,
            R"({"data":[{"timestamp":"2030-01-02T03:04:05.500Z","level":"info","message":"old line",)"
            R"("source":"stdout"}],"total":1})");
}

// A name that is more than one path component names no folder: nothing is read, wherever a file
// waits.
TEST_F(ApiServiceLogs, PathLikeNamesReadNoFile) {
  // The length is given because the string would otherwise end at the NUL and be just "x".
  const std::string with_nul("x\0y", 3);
  // The names stand in the manifest, so they pass the lookup; the empty 200 below therefore comes
  // from the file step and not from an unknown service.
  set_desired({binary_service(".."), binary_service("a/b"), binary_service(with_nul)});
  test_support::write_file(data_dir() / "stdout.log", "outside\n");
  write_log("a/b", "stdout.log", "nested\n");
  // The folder that "x\0y" would lead to if the name were cut at its NUL.
  write_log("x", "stdout.log", "truncated\n");

  for (const std::string name : {"..", "a%2Fb", "x%00y"}) {
    SCOPED_TRACE(name);
    const Answer answer = call("GET", "/api/services/" + name + "/logs");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, R"({"data":[],"total":0})");
  }
  // Missing from the manifest, so it fails at the lookup already, with the decoded name in the
  // error.
  const Answer beyond = call("GET", "/api/services/..%2F..%2Fetc/logs");
  EXPECT_EQ(beyond.status, 404u);
  EXPECT_EQ(beyond.body,
            R"({"error":"Failed to get logs for service '../../etc': Service '../../etc' error: Service not found in manifest"})");
}

}  // namespace
}  // namespace corvane::api::testing
