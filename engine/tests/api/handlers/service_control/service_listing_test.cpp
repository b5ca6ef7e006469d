/*
 * Tests the service list and the lookup of a single service: which services appear and in what
 * state, how limit and offset cut the list, which queries are refused, and that path-like names
 * reach no planted record. Each test sets up what it needs of manifest, download state and
 * records, then compares the answers to GET requests. The expected pages are cut from the engine's
 * own full list, so they hold for whatever order it uses.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "api/handlers/service_control/service_control_fixture.hpp"
#include "support/archive_builder.hpp"

namespace corvane::api::testing {
namespace {

using ApiServiceListing = ServiceControlFixture;

// Keeps the order of the entries, which the page comparisons rely on.
std::vector<std::string> names_of(const json& entries) {
  std::vector<std::string> names;
  for (const json& entry : entries) names.push_back(entry.at("name").get<std::string>());
  return names;
}

TEST_F(ApiServiceListing, AnEngineWithoutManifestOrRecordsListsNothing) {
  const Answer answer = call("GET", "/api/services");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(answer.body, R"({"data":[],"total":0})");
}

// Manifest services first, each with the status its record or the download state gives; then the
// services known only from their records, with the definition rebuilt from the record.
TEST_F(ApiServiceListing, EntriesCarryTheirStateAndTheLookupAnswersTheSame) {
  // One service for each source of a state: "fetching" is marked as downloading, "recorded" has a
  // record, "idle" has neither. With "orphan", known from its record only, the list has 4 entries.
  set_desired({binary_service("fetching", 7001), static_service("idle", 7002), binary_service("recorded", 7003)});
  set_downloading("fetching");
  save_record(dead_binary_record("recorded", 7003));
  save_record(corvane::reconciler::testing::static_marker("orphan"));

  const json listed = parse(call("GET", "/api/services"));
  ASSERT_EQ(listed.at("total"), 4);
  const json& data = listed.at("data");
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[3].at("name"), "orphan");

  struct Expected {
    std::string name;
    std::string state;
    json port;
    // Kept as json so that one table can hold both a number and null. The key has to be present in
    // the answer even when it is null, since at() throws for a missing one.
    json pid;
  };
  const std::vector<Expected> expected = {
      {"fetching", "Downloading", 7001, nullptr},
      {"idle", "Stopped", 7002, nullptr},
      // No process check: a record stands for a running instance until discovery says otherwise.
      {"recorded", "Running", 7003, 48211},
      {"orphan", "Running", 3000, nullptr},
  };
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.name);
    // Found by name, so the order among the manifest's services is left open; only the place of
    // "orphan" at the end is fixed above.
    const auto entry = std::find_if(data.begin(), data.end(), [&](const json& e) { return e.at("name") == want.name; });
    ASSERT_NE(entry, data.end());
    EXPECT_EQ(entry->at("status").at("state"), want.state);
    EXPECT_EQ(entry->at("status").at("port"), want.port);
    EXPECT_EQ(entry->at("status").at("pid"), want.pid);
    const Answer looked_up = call("GET", "/api/services/" + want.name);
    EXPECT_EQ(looked_up.status, 200u);
    // Compares the whole entry, so a field that only one of the two routes fills in fails here.
    EXPECT_EQ(parse(looked_up), *entry);
  }
  // The manifest's definition wins over the record's for a service it names.
  EXPECT_EQ(parse(call("GET", "/api/services/recorded")).at("source"), "http://127.0.0.1:9/recorded.tar.gz");
}

TEST_F(ApiServiceListing, PagesAreSlicesOfTheWholeListAndTotalCountsEveryEntry) {
  set_desired({binary_service("a"), binary_service("b"), binary_service("c"), binary_service("d"),
               binary_service("e")});
  const std::vector<std::string> all = names_of(parse(call("GET", "/api/services")).at("data"));
  // Has to hold before slice() is used, which adds its bounds to begin() without checking them.
  ASSERT_EQ(all.size(), 5u);
  // Half-open, from included and to left out: slice(1, 3) is the second and third name, just what
  // offset=1&limit=2 asks for.
  auto slice = [&](std::size_t from, std::size_t to) {
    return std::vector<std::string>(all.begin() + from, all.begin() + to);
  };

  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  // The offset is applied first, then the limit, so limit=10&offset=4 leaves only the fifth name.
  // 18446744073709551615 is the largest 64-bit count: as an offset it gives an empty page, as a
  // limit the whole list. The sort key changes nothing.
  const std::vector<Case> cases = {
      {"limit=2", slice(0, 2)},
      {"offset=3", slice(3, 5)},
      {"offset=1&limit=2", slice(1, 3)},
      {"limit=10&offset=4", slice(4, 5)},
      {"offset=5", {}},
      {"offset=18446744073709551615", {}},
      {"limit=0", {}},
      {"limit=18446744073709551615", all},
      {"sort=name&limit=1", slice(0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer answer = call("GET", "/api/services?" + c.query);
    ASSERT_EQ(answer.status, 200u);
    const json page = parse(answer);
    // Stays 5 even for an empty page, so a client can tell how much lies outside its slice.
    EXPECT_EQ(page.at("total"), 5);
    EXPECT_EQ(names_of(page.at("data")), c.names);
  }
}

TEST_F(ApiServiceListing, QueriesThatDoNotReadAsCountsAreRefusedInPlainText) {
  struct Case {
    std::string query;
    std::string body;
  };
  // An empty value is refused, not taken as a missing one, and a repeated key is refused though
  // each value reads well alone. The last number is one above the largest count accepted in the
  // paging test.
  const std::vector<Case> cases = {
      {"limit=-1", "Failed to deserialize query string: invalid digit found in string"},
      {"limit=", "Failed to deserialize query string: cannot parse integer from empty string"},
      {"limit=ten", "Failed to deserialize query string: invalid digit found in string"},
      {"offset=1&offset=2", "Failed to deserialize query string: duplicate field `offset`"},
      {"limit=18446744073709551616", "Failed to deserialize query string: number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer answer = call("GET", "/api/services?" + c.query);
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, c.body);
  }
}

// A record placed where each name would lead if it were used as a path is never read.
TEST_F(ApiServiceListing, TheLookupAnswers404ForUnknownAndPathLikeNames) {
  save_record(corvane::reconciler::testing::static_marker("probe"));
  // A record the fixture wrote itself serves as the template, so a planted copy differs from a
  // valid one in its name only.
  const std::string record = test_support::read_file(service_dir("probe") / "instance.json");
  // Writes the template to the given place under another name. The name goes into the JSON text as
  // it is, so the caller has to escape it first.
  auto plant = [&](const fs::path& where, const std::string& escaped_name) {
    // The name is the record's first field and its only quoted "probe".
    std::string text = record;
    const std::size_t at = text.find("\"probe\"");
    // Within a lambda this leaves only the lambda; the test itself goes on, already marked as
    // failed.
    ASSERT_NE(at, std::string::npos) << text;
    // 7 is the length of "probe" with both quotes, so the new name brings its own.
    text.replace(at, 7, "\"" + escaped_name + "\"");
    fs::create_directories(where.parent_path());
    test_support::write_file(where, text);
  };
  plant(data_dir() / "instance.json", "..");
  plant(service_dir("a") / "b" / "instance.json", "a/b");
  // Placed under "x" because a path handed to the system as a C string ends at the NUL, which
  // would turn "x\0y" into "x".
  plant(service_dir("x") / "instance.json", R"(x\u0000y)");

  struct Case {
    std::string path;
    unsigned status;
    std::string body;
  };
  // Names are decoded before the lookup: %2F becomes a slash inside one name instead of starting a
  // new path segment, and the error shows the decoded form. %FF is no valid UTF-8, so it is
  // refused with 400 and plain text.
  const std::vector<Case> cases = {
      {"/api/services/ghost", 404, R"({"error":"Service 'ghost' not found"})"},
      {"/api/services/..", 404, R"({"error":"Service '..' not found"})"},
      {"/api/services/a%2Fb", 404, R"({"error":"Service 'a/b' not found"})"},
      {"/api/services/x%00y", 404, R"({"error":"Service 'x\u0000y' not found"})"},
      {"/api/services/%FF", 400, "Invalid URL: Cannot parse `name` with value as UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Answer answer = call("GET", c.path);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

}  // namespace
}  // namespace corvane::api::testing
