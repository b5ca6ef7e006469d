/*
 * Sends requests to the overrides path and compares the answers with literal values: refused
 * bodies, failing store steps, and what a change does to the engine's desired manifest. Requests
 * within a test share one engine and its stored overrides, so later expectations build on what
 * earlier calls left behind. GET shows the stored map, while desired_env() looks past the HTTP
 * layer at the manifest the engine aims for; the last test needs both views, because storing and
 * applying are separate effects.
 */
#include <memory>
#include <string>
#include <vector>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "orchestrator/store/store_fixture.hpp"

namespace corvane::api::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using orchestrator::store::StoreStep;
using orchestrator::store::testing::ScriptedFaults;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* path = "/api/services/overrides";
constexpr const char* plain_text = "text/plain; charset=utf-8";

class ServiceOverridesEndpoints : public ApiFixture {
 protected:
  // The environment the reconciler would run service "api" with.
  std::map<std::string, std::string> desired_env() {
    // An empty map can mean three things: no desired manifest, no service "api", or a service that
    // is not binary. The test using this expects BASE every time, so none of the three can pass
    // for a real result.
    const std::optional<corvane::manifest::Manifest> manifest = desired(*engine());
    if (!manifest || !manifest->services.contains("api")) return {};
    const auto* binary = std::get_if<corvane::manifest::BinaryConfig>(&manifest->services.at("api").config.settings);
    return binary ? binary->env : std::map<std::string, std::string>{};
  }
};

// Body refusals are the plain extractor's texts; the handler does not run and nothing is stored.
TEST_F(ServiceOverridesEndpoints, BodyRefusalsArePlainTextAndStoreNothing) {
  // The brackets balance, so this is well-formed JSON and depth alone causes the 400: the refusal
  // points at the 129th opening bracket, after 128 were accepted.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  struct Case {
    std::string body;
    Headers headers;
    unsigned status;
    std::string text;
  };
  const Headers json_type{{"Content-Type", "application/json"}};
  // 400 means the text cannot be read as JSON, 422 that it is readable but has the wrong shape,
  // and 415 that the content type is wrong, even with a valid body such as {}. Columns count from
  // 1: the seven characters of {"api": end the input at column 8, and in the strategy case the
  // value "append" opens at column 30.
  const std::vector<Case> cases = {
      {"{}", {{"Content-Type", "text/plain"}}, 415, "Expected request with `Content-Type: application/json`"},
      {"", json_type, 400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 1"},
      {R"({"api":)", json_type, 400, "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 8"},
      {deep, json_type, 400, "Failed to parse the request body as JSON: recursion limit exceeded at line 1 column 129"},
      {"{\"api\":{\"env\":{\"K\":\"\xff\"}}}", json_type, 400,
       "Failed to parse the request body as JSON: invalid utf-8 in string at line 1 column 21"},
      {R"({"api":{"env_merge_strategy":"append"}})", json_type, 422,
       "Failed to deserialize the JSON body into the target type: unknown variant `append`, expected `merge` or "
       "`replace` at line 1 column 30"},
      {R"({"api":{"args":"x"}})", json_type, 422,
       "Failed to deserialize the JSON body into the target type: invalid type: string \"x\", expected a sequence at "
       "line 1 column 16"},
      {"[]", json_type, 422,
       "Failed to deserialize the JSON body into the target type: invalid type: sequence, expected struct "
       "ServiceOverrides at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const Answer answer = call("POST", path, c.body, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.text) << c.body;
    EXPECT_EQ(answer.headers.get("Content-Type").value_or(""), plain_text) << c.body;
  }
  const Answer oversized = call_oversized("POST", path);
  EXPECT_EQ(oversized.status, 413u);
  EXPECT_EQ(oversized.body, "Failed to buffer the request body: length limit exceeded");

  // Covers every refused POST above at once: a stored map, even an empty one, would make GET
  // answer 200.
  const Answer stored = call("GET", path);
  EXPECT_EQ(stored.status, 404u);
  EXPECT_EQ(stored.body, R"({"error":"No service overrides found"})");
}

// Each method meets its own failing step: GET the read, POST the write, DELETE the removal. The
// 500 body strings the layers together, from the endpoint's prefix through the state error to the
// store's wording, with the injected text last.
TEST_F(ServiceOverridesEndpoints, StoreFailuresAnswer500WithTheirPrefix) {
  auto faults = std::make_shared<ScriptedFaults>();
  orchestrator::core::OrchestratorRuntime runtime = engine_runtime();
  // The test keeps its own handle to the shared script, so it can still add faults after the
  // runtime has been moved into the engine.
  runtime.store_faults = faults;
  use_engine(make_engine(default_config(), std::move(runtime)));
  faults->fail(StoreStep::Get, "injected fault", "service_overrides");
  faults->fail(StoreStep::Put, "injected fault", "service_overrides");
  faults->fail(StoreStep::Remove, "injected fault", "service_overrides");

  struct Case {
    const char* method;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"GET", "", R"({"error":"Failed to get service overrides: State error: Failed to read service overrides: injected fault"})"},
      {"POST", "{}", R"({"error":"Failed to set service overrides: State error: Failed to store service overrides: injected fault"})"},
      {"DELETE", "", R"({"error":"Failed to clear service overrides: State error: Failed to remove service overrides: injected fault"})"},
  };
  for (const Case& c : cases) {
    const Answer answer = call(c.method, path, c.body);
    EXPECT_EQ(answer.status, 500u) << c.method;
    EXPECT_EQ(answer.body, c.error) << c.method;
  }
}

TEST_F(ServiceOverridesEndpoints, APostReplacesTheWholeMapWithEveryFieldWrittenOut) {
  EXPECT_EQ(call("DELETE", path).status, 204u) << "nothing stored is no error";

  // Posting an empty map is not clearing: the map is stored and GET answers 200 with {}, whereas
  // after a DELETE it answers 404.
  const Answer empty = call("POST", path, "{}");
  EXPECT_EQ(empty.status, 204u);
  EXPECT_EQ(empty.body, "");
  const Answer stored_empty = call("GET", path);
  EXPECT_EQ(stored_empty.status, 200u);
  EXPECT_EQ(stored_empty.body, "{}");

  // The unknown key colour is accepted and dropped, not refused, and fields left out come back
  // with defaults: merge for both strategies and empty args.
  ASSERT_EQ(call("POST", path, R"({"a":{"env":{"K":"V"},"colour":"blue"}})").status, 204u);
  const Answer first = call("GET", path);
  EXPECT_EQ(first.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(first.body, R"({"a":{"env":{"K":"V"},"env_merge_strategy":"merge","args":[],"args_merge_strategy":"merge"}})");

  // This body does not mention a, and the next GET no longer has it, so a client changing one
  // service must send the others along.
  ASSERT_EQ(call("POST", path, R"({"b":{"args":["-v"],"args_merge_strategy":"replace"}})").status, 204u);
  EXPECT_EQ(call("GET", path).body,
            R"({"b":{"env":{},"env_merge_strategy":"merge","args":["-v"],"args_merge_strategy":"replace"}})");

  EXPECT_EQ(call("DELETE", path).status, 204u);
  EXPECT_EQ(call("GET", path).status, 404u);
}

// A change reaches the desired manifest only while the reconcile loop runs; otherwise it is stored
// and waits for the next manifest the engine processes.
TEST_F(ServiceOverridesEndpoints, AChangeIsAppliedToTheDesiredManifestOnlyWhileTheLoopRuns) {
  const std::string manifest = R"({"version":"1","services":{"api":{"label":"","type":"binary","binary":"bin/api",)"
                               R"("source":"http://127.0.0.1:9/api.tar.gz","env":{"BASE":"1"}}}})";
  ASSERT_EQ(call("POST", "/api/manifest", manifest).status, 201u);
  const std::string overrides = R"({"api":{"env":{"EXTRA":"2"}}})";

  EXPECT_EQ(call("POST", path, overrides).status, 204u);
  EXPECT_EQ(desired_env(), (std::map<std::string, std::string>{{"BASE", "1"}})) << "the engine is stopped";

  ASSERT_EQ(call("POST", "/api/orchestrator/start").status, 204u);
  // Posted again with the loop running, so the check below rests on this request and not on what
  // starting did with the map stored earlier. No strategy is given, and the default merge keeps
  // BASE beside EXTRA.
  EXPECT_EQ(call("POST", path, overrides).status, 204u);
  EXPECT_EQ(desired_env(), (std::map<std::string, std::string>{{"BASE", "1"}, {"EXTRA", "2"}}));
  EXPECT_EQ(call("GET", "/api/manifest").body.find("EXTRA"), std::string::npos) << "the history keeps the manifest without them";

  EXPECT_EQ(call("DELETE", path).status, 204u);
  EXPECT_EQ(desired_env(), (std::map<std::string, std::string>{{"BASE", "1"}}));

  // After the stop the same POST still answers 204 but leaves the desired manifest as the DELETE
  // left it: the status confirms storing, not applying.
  ASSERT_EQ(call("POST", "/api/orchestrator/stop").status, 204u);
  EXPECT_EQ(call("POST", path, overrides).status, 204u);
  EXPECT_EQ(desired_env(), (std::map<std::string, std::string>{{"BASE", "1"}}));
}

}  // namespace
}  // namespace corvane::api::testing
