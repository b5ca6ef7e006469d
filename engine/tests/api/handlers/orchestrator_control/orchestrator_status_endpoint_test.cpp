/*
 * Compares the whole body of the status route with its expected text, once for an untouched engine
 * and once after a manifest and a failed refresh. Both tests use an engine on the test's clock, so
 * every time in the report is exact.
 */
#include <memory>
#include <string>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"

namespace corvane::api::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OrchestratorStatusEndpoint : public ApiFixture {
 protected:
  void SetUp() override {
    // The clock has to be set before the engine is built, because started_at is taken from it at
    // creation.
    orchestrator::core::OrchestratorRuntime runtime = engine_runtime();
    runtime.clock = &clock_;
    use_engine(make_engine(default_config(), std::move(runtime)));
  }
};

// Every key in its place, absent values written as null.
TEST_F(OrchestratorStatusEndpoint, AStoppedEngineReportsEveryKeyInOrder) {
  // Time moves on before the request, which shows that started_at is the creation time and not the
  // time of the report.
  clock_.advance(30s);
  const Answer answer = call("GET", "/api/orchestrator/status");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.headers.get("Content-Type").value_or(""), "application/json");
  // Compared as text because parsing into nlohmann's default json type sorts the keys and would
  // hide their order.
  EXPECT_EQ(answer.body,
            R"({"status":"stopped","version":"0.1.2","started_at":"2025-01-01T00:00:00Z",)"
            R"("host":{"platform":"linux","arch":"amd64","lan_ip":"192.168.1.20"},)"
            R"("reconciler":{"status":"stopped","manifest_version":null,"last_reconciliation_at":null,)"
            R"("next_reconciliation_at":null,"services_total":0,"services_running":0,"services_stopped":0,)"
            R"("services_failed":0,"services_starting":0,"services_downloading":0,"services_initializing":0,)"
            R"("services_not_supported":0},)"
            R"("manifest_refresh_enabled":true,"last_manifest_refresh_at":null,"next_manifest_refresh_at":null})");
}

TEST_F(OrchestratorStatusEndpoint, AManifestAndARefreshAttemptShowInTheReport) {
  // Without a LAN address the report falls back to 127.0.0.1.
  network_.set(std::nullopt);
  const std::string manifest = R"({"version":"7","services":{)"
                               R"("a":{"label":"","type":"binary","binary":"bin/a","source":"http://127.0.0.1:9/a.tar.gz"},)"
                               R"("b":{"label":"","type":"binary","binary":"bin/b","source":"http://127.0.0.1:9/b.tar.gz"}}})";
  ASSERT_EQ(call("POST", "/api/manifest", manifest).status, 201u);
  // Half a second makes the fraction visible: 1500 ms is written as 01.500Z, while whole seconds
  // have no fraction.
  clock_.advance(1500ms);
  EXPECT_EQ(call("POST", "/api/manifest/refresh").status, 500u) << "no source, but the attempt counts";

  const Answer answer = call("GET", "/api/orchestrator/status");
  EXPECT_EQ(answer.status, 200u);
  // Both services count as stopped although neither has ever run. The next refresh is five minutes
  // after the failed attempt: 00:00:01.500 becomes 00:05:01.500.
  EXPECT_EQ(answer.body,
            R"({"status":"stopped","version":"0.1.2","started_at":"2025-01-01T00:00:00Z",)"
            R"("host":{"platform":"linux","arch":"amd64","lan_ip":"127.0.0.1"},)"
            R"("reconciler":{"status":"stopped","manifest_version":"7","last_reconciliation_at":null,)"
            R"("next_reconciliation_at":null,"services_total":2,"services_running":0,"services_stopped":2,)"
            R"("services_failed":0,"services_starting":0,"services_downloading":0,"services_initializing":0,)"
            R"("services_not_supported":0},)"
            R"("manifest_refresh_enabled":true,"last_manifest_refresh_at":"2025-01-01T00:00:01.500Z",)"
            R"("next_manifest_refresh_at":"2025-01-01T00:05:01.500Z"})");
}

}  // namespace
}  // namespace corvane::api::testing
