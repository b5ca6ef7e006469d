// Reading a large manifest: our JSON and YAML paths, against nlohmann's DOM parse of the same JSON.

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "manifest/manifest.hpp"

namespace {

// Generates one YAML manifest of 500 services, converts it once to JSON, and times four operations
// on it: our parse of each text, nlohmann's parse of the same JSON, and serialising the parsed
// manifest back. Both texts are function-local statics built on first use, and every benchmark
// fetches its input before its loop, so generation stays out of the timings. The three parsing
// benchmarks also report bytes, which makes their rates comparable although the two texts differ
// in length.
constexpr int kServices = 500;

// Every fourth service is static; the others are binaries with a platform variant and dependencies.
std::string yaml_manifest() {
  std::string text = "version: \"1.0.0\"\nservices:\n";
  for (int i = 0; i < kServices; ++i) {
    text += fmt::format(
        "  service-{0}:\n"
        "    label: Service {0}\n"
        "    description: Generated service number {0}\n"
        "    source: https://downloads.example.org/service-{0}/1.0.{0}/service.tar.gz\n"
        "    resources: {{memory: 256MB, cpu: 0.5}}\n"
        "    health_check:\n"
        "      method: http\n"
        "      endpoint: /health\n"
        "      expected_status: [200, 204]\n"
        "      interval: 15s\n"
        "    restart: {{mode: limited, attempts: 5}}\n",
        i);
    // Service 0 has no predecessor; each later one depends on the one before it, such as service-7
    // on service-6. The result is a single chain through all services, without a cycle.
    if (i > 0) text += fmt::format("    depends_on: [service-{}]\n", i - 1);
    if (i % 4 == 0) {
      text += fmt::format(
          "    type: static\n"
          "    port: {}\n"
          "    spa_mode: true\n"
          "    runtime_config: {{apiUrl: \"http://127.0.0.1:9000\", theme: dark}}\n",
          10000 + i);
    } else {
      // fmt halves doubled braces, so the four around ServiceDataDir leave a `{{...}}` template in
      // the YAML. The port appears three times from one argument: for i = 5 it is 10005 in port,
      // PORT and args.
      text += fmt::format(
          "    type: binary\n"
          "    binary: bin/service-{0}\n"
          "    port: {1}\n"
          "    env: {{PORT: \"{1}\", LOG_LEVEL: info, DATA_DIR: \"{{{{ServiceDataDir}}}}\"}}\n"
          "    args: [--port, \"{1}\", --verbose]\n"
          "    variants:\n"
          "      linux-arm64:\n"
          "        source: https://downloads.example.org/service-{0}/1.0.{0}/service-arm64.tar.gz\n",
          i, 10000 + i);
    }
  }
  return text;
}

const std::string& yaml_text() {
  static const std::string text = yaml_manifest();
  return text;
}

// Derived from the parsed YAML rather than generated separately, so a change to the generator
// reaches both inputs.
const std::string& json_text() {
  static const std::string text = corvane::manifest::to_json(corvane::manifest::Manifest::from_string(yaml_text()).value());
  return text;
}

void BM_FromStringJson(benchmark::State& state) {
  const std::string& text = json_text();
  for (auto _ : state) {
    auto manifest = corvane::manifest::Manifest::from_string(text);
    if (!manifest) state.SkipWithError(manifest.error().to_string().c_str());
    // Marks the result as used so the parse cannot be dropped. The manifest is destroyed at the
    // end of each pass, so freeing it is timed too.
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FromStringYaml(benchmark::State& state) {
  const std::string& text = yaml_text();
  for (auto _ : state) {
    auto manifest = corvane::manifest::Manifest::from_string(text);
    if (!manifest) state.SkipWithError(manifest.error().to_string().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Stops at a generic document, with no conversion to manifest types, so it is a baseline for
// BM_FromStringJson and not equivalent work. Malformed input would throw here instead of returning
// an error.
void BM_NlohmannParseJson(benchmark::State& state) {
  const std::string& text = json_text();
  for (auto _ : state) {
    auto document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ToJson(benchmark::State& state) {
  const auto manifest = corvane::manifest::Manifest::from_string(json_text()).value();
  for (auto _ : state) {
    auto text = corvane::manifest::to_json(manifest);
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_FromStringJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromStringYaml)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannParseJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToJson)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
