/*
 * Checks the API document in its written form: ApiDoc::openapi() is turned into text once, parsed
 * once, and the tests share that tree. Some tests look at the whole (frame, counts, key order,
 * references, line ends), one compares chosen places with literal JSON, and one compares the
 * operations with the routes read out of the router's source text. Adding a path, an operation or
 * a schema therefore means updating the counts here, and an operationId has to equal the name of
 * the handler its route binds.
 */
#include "api/openapi/api_doc.hpp"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document/json_writer.hpp"

namespace corvane::api::openapi {
namespace {

using Json = nlohmann::ordered_json;

// Built on first use and kept until the program ends, so callers may hold the reference. The raw
// text is kept beside the parsed tree because number spelling is visible only here.
const std::string& document_text() {
  static const std::string text = document::write_json(ApiDoc::openapi());
  return text;
}

// Parsing the written text, instead of inspecting the value it came from, puts the writer under
// test as well. The type must be ordered_json: plain nlohmann::json sorts object keys itself,
// which would make the order checks pass for a document in any order and would break the literal
// comparisons of dump().
const Json& document() {
  static const Json parsed = Json::parse(document_text());
  return parsed;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Strings compare by byte value, so capitals come before small letters and a brace after both:
// /api/services/overrides stands before /api/services/{name}/start because o is 0x6F and { is
// 0x7B. An empty list counts as ordered.
bool byte_ordered(const std::vector<std::string>& keys) { return std::is_sorted(keys.begin(), keys.end()); }

TEST(OpenApiDocument, FrameHasTheDocumentedShape) {
  const Json& doc = document();
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"openapi", "info", "servers", "paths", "components", "tags"}));
  EXPECT_EQ(doc["openapi"], "3.1.0");
  // dump() writes compact JSON in document order, so this comparison fixes the order of the keys
  // as well as their values.
  EXPECT_EQ(doc["info"].dump(),
            R"j({"title":"Corvane API","description":"Prevention-first service orchestrator API",)j"
            R"j("license":{"name":"MIT"},"version":"0.1.0"})j");
  EXPECT_EQ(doc["servers"].dump(),
            R"j([{"url":"http://localhost:8080","description":"Local development server"},)j"
            R"j({"url":"http://0.0.0.0:8080","description":"Local server (all interfaces)"}])j");
  EXPECT_EQ(keys_of(doc["components"]), std::vector<std::string>{"schemas"});
  EXPECT_FALSE(doc.contains("security"));

  std::vector<std::string> tag_names;
  for (const Json& tag : doc["tags"]) tag_names.push_back(tag["name"]);
  EXPECT_EQ(tag_names,
            (std::vector<std::string>{"health", "Manifest", "Service Overrides", "Service Control", "Orchestrator"}));
  EXPECT_EQ(doc["tags"][0]["description"], "Health check endpoints - liveness and readiness probes");

  const std::vector<std::string> paths = keys_of(doc["paths"]);
  EXPECT_EQ(paths.size(), 22u);
  EXPECT_TRUE(byte_ordered(paths));
  std::size_t operations = 0;
  // Every member of a path item is counted as an operation, so an item may hold nothing but
  // methods. The totals fit together: 22 paths, of which the overrides path has three operations
  // and the manifest path two, leave 20 operations for the other 20 paths.
  for (const auto& [path, item] : doc["paths"].items()) {
    operations += item.size();
    for (const auto& [method, operation] : item.items()) {
      EXPECT_EQ(operation["tags"].size(), 1u) << path << " " << method;
    }
  }
  EXPECT_EQ(operations, 25u);
  EXPECT_EQ(keys_of(doc["paths"]["/api/services/overrides"]), (std::vector<std::string>{"get", "post", "delete"}));
  EXPECT_EQ(keys_of(doc["paths"]["/api/manifest"]), (std::vector<std::string>{"get", "post"}));

  const std::vector<std::string> schemas = keys_of(doc["components"]["schemas"]);
  EXPECT_EQ(schemas.size(), 32u);
  EXPECT_TRUE(byte_ordered(schemas));
}

// Walks every schema object: properties by name, and every reference names a component.
void check_schemas(const Json& node, const Json& components, const std::string& where, int& references) {
  // Recursion covers objects and arrays; strings, numbers and null end it. The reference count is
  // an out parameter because the ASSERT below needs a function returning void. That ASSERT leaves
  // just the current call, so a malformed reference skips its own subtree while the walk goes on
  // with its siblings.
  if (node.is_object()) {
    if (node.contains("$ref")) {
      ++references;
      const std::string target = node["$ref"];
      const std::string prefix = "#/components/schemas/";
      // rfind with position 0 can match at the very start and nowhere else, which makes it a
      // prefix test. The substr below relies on it to cut the component name off at the right
      // place.
      ASSERT_EQ(target.rfind(prefix, 0), 0u) << where;
      EXPECT_TRUE(components.contains(target.substr(prefix.size()))) << where << " -> " << target;
    }
    if (node.contains("properties") && node["properties"].is_object()) {
      EXPECT_TRUE(byte_ordered(keys_of(node["properties"]))) << where;
    }
    // The location grows by one key or index per level, for example
    // /components/schemas/Manifest/properties, and serves the failure messages alone.
    for (const auto& [key, value] : node.items()) check_schemas(value, components, where + "/" + key, references);
  } else if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) check_schemas(node[i], components, where + "/" + std::to_string(i), references);
  }
}

TEST(OpenApiDocument, EveryReferenceResolvesAndPropertiesAreByName) {
  int references = 0;
  // Starts at the document's root, not at the components, so references in request bodies,
  // responses and parameters are resolved too.
  check_schemas(document(), document()["components"]["schemas"], "", references);
  // Without a lower bound the test would also pass if the walk met no reference at all. The bound
  // is loose, so small schema changes leave it alone.
  EXPECT_GT(references, 80);
  // Unsigned minimums are the integer 0; no float sneaks into the text.
  EXPECT_NE(document_text().find(R"j("minimum":0)j"), std::string::npos);
  // Searched in the raw text because a parsed 0 and a parsed 0.0 compare equal in nlohmann::json.
  EXPECT_EQ(document_text().find(R"j("minimum":0.)j"), std::string::npos);
}

// The route table as create_router writes it: method, path in the document's form, handler name.
std::set<std::tuple<std::string, std::string, std::string>> router_table() {
  // Read from the source tree at run time. If the file cannot be opened, the text stays empty, no
  // route matches, and the size check in the test below fails.
  std::ifstream source(std::string(CORVANE_SOURCE_DIR) + "/engine/src/api/routes/create_router.cpp");
  std::stringstream text;
  text << source.rdbuf();
  const std::string code = text.str();
  // Group 1 is the path, group 2 the method and group 3 the handler's name without its qualifiers.
  // The prefix before group 3 must stay lazy: for a::b::readyz it grows just until the rest is one
  // word before the parenthesis, giving readyz, while a greedy prefix would leave only the final
  // z. A route registered in another form, without bind(state, ...), is not picked up.
  const std::regex route(R"re(router\.route\("([^"]+)",\s*"([A-Z]+)",\s*bind\(state,\s*[\w:]*?(\w+)\))re");
  std::set<std::tuple<std::string, std::string, std::string>> table;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), route); it != std::sregex_iterator(); ++it) {
    std::string path = (*it)[1];
    // Turns a router parameter into the document's notation: /api/services/:name/start becomes
    // /api/services/{name}/start.
    path = std::regex_replace(path, std::regex(":(\\w+)"), "{$1}");
    std::string method = (*it)[2];
    // OpenAPI names methods in lower case. The inner cast matters because tolower is undefined for
    // negative char values other than EOF.
    for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    table.emplace(method, path, (*it)[3]);
  }
  return table;
}

TEST(OpenApiDocument, OperationsAreTheRouteTableLessTheDocumentRoutes) {
  std::set<std::tuple<std::string, std::string, std::string>> documented;
  for (const auto& [path, item] : document()["paths"].items()) {
    for (const auto& [method, operation] : item.items()) documented.emplace(method, path, operation["operationId"]);
  }
  const auto table = router_table();
  // Checked on its own so that a pattern that stops matching some routes shows up as a wrong
  // count, apart from the set difference. The comparison after it works both ways: it fails for a
  // route without an operation, for an operation without a route, and for an operationId that
  // differs from the handler's name.
  EXPECT_EQ(table.size(), 25u);
  EXPECT_EQ(documented, table);
  EXPECT_FALSE(document()["paths"].contains("/api/docs"));
  EXPECT_FALSE(document()["paths"].contains("/api/openapi.json"));
}

// One place in the document and the exact text dump() must give for it, key order included. The
// expected values use the raw string delimiter j because descriptions may contain a parenthesis
// followed by a quote, which would end a plain raw string. A \n inside them is the two-character
// JSON escape, just as dump() writes it.
struct PointerCase {
  // A JSON Pointer: a slash inside a key is written ~1, so /paths/~1readyz/get leads to the key
  // /readyz, and a number picks an array element counted from 0, as in allOf/1 for the second
  // part.
  const char* pointer;
  const char* expected;  // compact JSON
};

// Edge cases of the schema rules and the content of the status and health types.
const PointerCase pointer_cases[] = {
    // MergeStrategy is one component although ServiceOverride refers to it twice.
    {"/components/schemas/MergeStrategy",
     R"j({"type":"string","enum":["merge","replace"],"description":"Merge strategy for environment variables and arguments"})j"},
    {"/components/schemas/ServiceOverrides",
     R"j({"type":"object","additionalProperties":{"$ref":"#/components/schemas/ServiceOverride","description":"Per-service configuration overrides"},"description":"Service-specific runtime overrides (device-specific overrides)"})j"},
    // Map values are bare references.
    {"/components/schemas/Manifest/properties/services",
     R"j({"type":"object","propertyNames":{"type":"string"},"additionalProperties":{"$ref":"#/components/schemas/Service"},"description":"Services for current platform"})j"},
    {"/components/schemas/Service/allOf/1/properties/variants",
     R"j({"type":["object","null"],"propertyNames":{"type":"string"},"additionalProperties":{"$ref":"#/components/schemas/ServiceVariant"},"description":"Platform variants (optional - None means resolved)"})j"},
    {"/components/schemas/Manifest/required", R"j(["version","services"])j"},
    {"/components/schemas/Manifest/properties/applied_at",
     R"j({"type":["string","null"],"format":"date-time","description":"Timestamp when this manifest was applied"})j"},
    // Flattened part first, with the struct's description on the allOf.
    {"/components/schemas/Service/allOf/0",
     R"j({"$ref":"#/components/schemas/ServiceConfig","description":"Type-specific configuration"})j"},
    {"/components/schemas/Service/allOf/1/required", R"j(["label","source"])j"},
    {"/components/schemas/Service/allOf/1/properties/depends_on",
     R"j({"type":"array","items":{"type":"string"},"description":"Services that must be healthy before this service starts\n\nDuring reconciliation, the orchestrator will wait for all\ndependencies to be healthy before starting this service.\nDependencies are specified by service name."})j"},
    // Nullable references: null first, the description in the reference.
    {"/components/schemas/ServiceVariant/allOf/0",
     R"j({"oneOf":[{"type":"null"},{"$ref":"#/components/schemas/ServiceConfig","description":"Type-specific configuration overrides"}]})j"},
    {"/components/schemas/ServiceVariant/allOf/1/properties/restart",
     R"j({"oneOf":[{"type":"null"},{"$ref":"#/components/schemas/RestartConfig","description":"Restart policy override"}]})j"},
    // Unions without a discriminator; the tag stands last in required.
    {"/components/schemas/ServiceConfig/oneOf/0/required", R"j(["type"])j"},
    {"/components/schemas/ServiceConfig/oneOf/1/required", R"j(["port","type"])j"},
    {"/components/schemas/ServiceConfig/oneOf/0/properties/type", R"j({"type":"string","enum":["binary"]})j"},
    {"/components/schemas/ServiceConfig/oneOf/0/properties/port",
     R"j({"type":["integer","null"],"format":"int32","minimum":0,"description":"Port number (optional for binary services)"})j"},
    {"/components/schemas/ServiceConfig/oneOf/0/properties/env",
     R"j({"type":"object","propertyNames":{"type":"string"},"additionalProperties":{"type":"string"},"description":"Environment variables"})j"},
    {"/components/schemas/HealthCheckMethod/oneOf/1/required", R"j(["method"])j"},
    {"/components/schemas/HealthCheckMethod/oneOf/3/required", R"j(["pattern","method"])j"},
    {"/components/schemas/HealthCheckMethod/oneOf/0/properties/expected_status",
     R"j({"type":["array","null"],"items":{"type":"integer","format":"int32","minimum":0},"description":"Expected HTTP status codes (defaults to [200] if not specified)"})j"},
    {"/components/schemas/HealthCheckMethod/oneOf/2/properties/expected_exit_code",
     R"j({"type":["integer","null"],"format":"int32","description":"Expected exit code (defaults to 0)"})j"},
    {"/components/schemas/ResourceConfig/properties/cpu",
     R"j({"type":["number","null"],"format":"float","description":"CPU limit (e.g., 0.5 for 50% of one core)"})j"},
    {"/components/schemas/RestartConfig/properties/mode",
     R"j({"$ref":"#/components/schemas/RestartMode","description":"Restart mode (never, limited, always)\n\n**Values:**\n- `never` = No restarts\n- `limited` = Restart up to `attempts` times\n- `always` = Infinite restarts"})j"},
    // The health record.
    {"/components/schemas/HealthStatus/oneOf/2",
     R"j({"type":"object","properties":{"status":{"type":"string","enum":["unhealthy"]},"status_reason":{"type":"string"}},"required":["status_reason","status"]})j"},
    {"/components/schemas/HealthInfo",
     R"j({"allOf":[{"$ref":"#/components/schemas/HealthStatus","description":"Current health status"},{"type":"object","properties":{"consecutive_failures":{"type":"integer","format":"int32","minimum":0,"description":"Number of consecutive failed health checks"},"last_check":{"type":["string","null"],"format":"date-time","description":"Timestamp of the last health check"},"next_check":{"type":["string","null"],"format":"date-time","description":"When the next health check should be performed"}},"required":["consecutive_failures"]}],"description":"Contains health check state and history"})j"},
    // The status views.
    {"/components/schemas/ServiceState/enum", R"j(["Stopped","Downloading","Starting","Running","Stopping","Failed"])j"},
    {"/components/schemas/ServiceStatus/required", R"j(["state","health","restart"])j"},
    {"/components/schemas/ServiceStatus/properties/stdout_path",
     R"j({"type":["string","null"],"description":"Path to stdout log file"})j"},
    {"/components/schemas/RestartInfo/required", R"j(["count","consecutive_failures"])j"},
    {"/components/schemas/ServiceInstance/allOf/1",
     R"j({"type":"object","properties":{"status":{"$ref":"#/components/schemas/ServiceStatus","description":"The current status of the service"}},"required":["status"]})j"},
    {"/components/schemas/ReconcilerStatus/properties/services_total", R"j({"type":"integer","minimum":0})j"},
    {"/components/schemas/ReconcilerStatus/required",
     R"j(["status","services_total","services_running","services_stopped","services_failed","services_starting","services_downloading","services_initializing","services_not_supported"])j"},
    {"/components/schemas/LogSource/enum", R"j(["stdout","stderr","system"])j"},
    {"/components/schemas/LogEntry/required", R"j(["timestamp","level","message","source"])j"},
    // The orchestrator's report.
    {"/components/schemas/OrchestratorStatus/required",
     R"j(["status","version","started_at","host","reconciler","manifest_refresh_enabled"])j"},
    {"/components/schemas/OrchestratorStatus/properties/next_manifest_refresh_at",
     R"j({"type":["string","null"],"format":"date-time"})j"},
    {"/components/schemas/HostInfo/required", R"j(["platform","arch","lan_ip"])j"},
    // The API's own bodies.
    {"/components/schemas/ErrorResponse/properties/details",
     R"j({"type":["string","null"],"description":"Optional error details"})j"},
    {"/components/schemas/PaginatedResponse_LogEntry",
     R"j({"type":"object","properties":{"data":{"type":"array","items":{"$ref":"#/components/schemas/LogEntry"},"description":"The actual data"},"total":{"type":"integer","minimum":0,"description":"Total number of items available"}},"required":["data","total"],"description":"Paginated response wrapper"})j"},
    {"/components/schemas/SetManifestRequest/properties/manifest",
     R"j({"$ref":"#/components/schemas/Manifest","description":"Manifest in JSON format"})j"},
    // Operations.
    {"/paths/~1api~1services~1{name}~1start/post/responses/422",
     R"j({"description":"Service cannot be started","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}})j"},
    {"/paths/~1api~1services~1{name}~1start/post/parameters",
     R"j([{"name":"name","in":"path","description":"Service name to start","required":true,"schema":{"type":"string"}}])j"},
    {"/paths/~1api~1services/get/parameters/0/schema", R"j({"type":["integer","null"],"minimum":0})j"},
    {"/paths/~1api~1manifest/post/requestBody",
     R"j({"content":{"application/json":{"schema":{"$ref":"#/components/schemas/Manifest"}}},"required":true})j"},
    {"/paths/~1api~1orchestrator~1reset_cache/post/responses",
     R"j({"204":{"description":"Cache reset successfully"},"409":{"description":"Cannot reset while orchestrator is running","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}},"500":{"description":"Failed to reset cache","content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}}})j"},
    {"/paths/~1readyz/get",
     R"j({"tags":["health"],"summary":"Readiness probe endpoint","description":"Indicates whether the application is ready to serve traffic.\nThis endpoint should verify that all dependencies are available and\nthe application can handle requests successfully.\n\nReturns:\n- 200 OK: Application is ready to serve traffic\n- 503 Service Unavailable: Application is not ready","operationId":"readyz","responses":{"200":{"description":"Application is ready to serve traffic"},"503":{"description":"Application is not ready"}}})j"},
};

TEST(OpenApiDocument, PointersHoldTheirDocumentedValues) {
  for (const PointerCase& c : pointer_cases) {
    const Json::json_pointer pointer(c.pointer);
    // The const document gains no member on lookup, so the path must exist before it is read. A
    // missing path ends the test here, while a differing value is recorded and the loop goes on.
    ASSERT_TRUE(document().contains(pointer)) << c.pointer;
    EXPECT_EQ(document()[pointer].dump(), c.expected) << c.pointer;
  }
}

TEST(OpenApiDocument, DescriptionsNeverEndInALineFeed) {
  std::vector<const Json*> stack{&document()};
  while (!stack.empty()) {
    const Json* node = stack.back();
    stack.pop_back();
    if (node->is_structured()) {
      // For an array, items() yields the indices as keys, so arrays and objects go through the
      // same loop.
      for (const auto& [key, value] : node->items()) {
        // The type check is needed because a schema property may itself be called description; its
        // value is then a schema object, which is pushed and searched like the rest.
        if (key == "description" && value.is_string()) {
          const std::string text = value;
          EXPECT_FALSE(text.empty());
          EXPECT_NE(text.back(), '\n') << text;
        }
        // value refers to the element inside the static document, not to a copy, so the stored
        // address stays valid after this loop ends.
        stack.push_back(&value);
      }
    }
  }
}

}  // namespace
}  // namespace corvane::api::openapi
