/*
 * Sends POST requests to the health check route and compares status and body with what the
 * manifest and the saved instance records lead to. One test covers checks that give no result,
 * answered with 404 or 422; the other runs a TCP check that passes and one that fails, both
 * answered with 200. Manifest and records are set up before the calls, since the answers depend on
 * both.
 */
#include <gtest/gtest.h>

#include "api/handlers/service_control/service_control_fixture.hpp"
#include "reconciler/health/loopback_listener.hpp"
#include "reconciler/types/health_info.hpp"

namespace corvane::api::testing {
namespace {

using corvane::reconciler::health::testing::closed_port;
using corvane::reconciler::health::testing::LoopbackListener;

class ApiServiceHealthCheck : public ServiceControlFixture {
 protected:
  // The service and its check share one port, so the caller picks the result: a listener's port
  // passes, a closed one fails.
  static manifest::Service tcp_checked(const std::string& name, std::uint16_t port) {
    manifest::Service service = binary_service(name, port);
    service.health_check.method = manifest::TcpCheck{port};
    service.health_check.timeout = "2s";
    return service;
  }
  // Uses the reconciler's own writer, so an answer's body can be compared with the saved health as
  // exact text, field order included.
  static std::string health_json(const reconciler::HealthInfo& health) {
    document::JsonWriter out;
    EXPECT_TRUE(reconciler::write_health_info(out, health));
    return out.take();
  }
};

TEST_F(ApiServiceHealthCheck, ChecksThatCannotRunAnswer422AndUnknownNames404) {
  // Its log path is a folder, so the check cannot read it.
  manifest::Service logged = binary_service("logged");
  logged.health_check.method = manifest::LogPatternCheck{"ready", true};
  set_desired({logged});
  reconciler::InstanceMarker record = dead_binary_record("logged", closed_port());
  // Set before the record is saved, because the check takes the log's path from the record.
  record.process->stdout_path = service_dir("logged") / "folder";
  fs::create_directories(record.process->stdout_path);
  save_record(record);
  save_record(dead_binary_record("orphan", closed_port()));
  // Like "orphan" it has no manifest entry, but its name holds the words "not running", and that
  // alone changes the answer's sentence.
  save_record(dead_binary_record("not running", closed_port()));

  struct Case {
    std::string name;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"ghost", 404, R"({"error":"Service 'ghost' not found"})"},
      // Known from its record only: the check needs the manifest's definition.
      {"orphan", 422, R"({"error":"Health check failed for service 'orphan': Service 'orphan' not found"})"},
      // The words are sought in the whole text, the name included.
      {"not%20running", 422, R"({"error":"Service 'not running' is not running"})"},
      {"logged", 422, R"x({"error":"Health check failed for service 'logged': I/O error: Is a directory (os error 21)"})x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call("POST", "/api/services/" + c.name + "/healthcheck");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST_F(ApiServiceHealthCheck, TheResultIsAnsweredAndSavedIntoTheRecord) {
  LoopbackListener listening;
  set_desired({tcp_checked("up", listening.port()), tcp_checked("idle", closed_port())});
  // Only "up" gets a record; "idle" stays without one, so the last line can show that a check
  // creates none.
  save_record(dead_binary_record("up", listening.port()));

  const Answer healthy = call("POST", "/api/services/up/healthcheck");
  ASSERT_EQ(healthy.status, 200u);
  EXPECT_EQ(healthy.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(parse(healthy).at("status"), "healthy");
  const auto saved = load_record("up");
  ASSERT_TRUE(saved);
  EXPECT_EQ(healthy.body, health_json(saved->health));

  // A service without an instance is checked all the same; a failing check is still a 200, and
  // nothing is recorded for it.
  const Answer unhealthy = call("POST", "/api/services/idle/healthcheck");
  ASSERT_EQ(unhealthy.status, 200u);
  const json body = parse(unhealthy);
  EXPECT_EQ(body.at("status"), "unhealthy");
  EXPECT_FALSE(body.at("status_reason").get<std::string>().empty());
  // With no earlier result to count on from, the first failure gives 1.
  EXPECT_EQ(body.at("consecutive_failures"), 1);
  EXPECT_FALSE(fs::exists(service_dir("idle") / "instance.json"));
}

}  // namespace
}  // namespace corvane::api::testing
