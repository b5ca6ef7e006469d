// read_yaml against libyaml's bare event loop over the same manifest-like text: the reader should
// cost little beyond libyaml itself.

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <yaml.h>

#include "document/yaml_reader.hpp"

namespace {

using corvane::document::read_yaml;

void append_service(std::string& out, int n) {
  const std::string name = fmt::format("service-{:04}", n);
  const int port = 20000 + n;
  fmt::format_to(std::back_inserter(out),
                 R"(  {0}:
    label: Service {1:04} of the demo stack
    description: "Serves the {0} part of the demo stack, with its own data folder"
    source: https://downloads.example.com/{0}/v1.{2}.3/{0}-linux-amd64.tar.gz
    type: binary
    executable: bin/{0}
    port: {3}
    depends_on: [service-{4:04}, 'database']
    shutdown_timeout: 10s
    args:
      - --port
      - "{{{{port}}}}"
      - --data-dir
      - '{{{{data_dir}}}}/{0}'
      - --log-level=info
      - --workers
      - 4
    env:
      SERVICE_NAME: {0}
      LISTEN_ADDR: 0.0.0.0
      LISTEN_PORT: "{3}"
      DATABASE_URL: postgres://user:secret@localhost:5432/{0}
      CACHE_TTL: 300
      FEATURE_FLAGS: alpha,beta,gamma
      ENABLE_METRICS: "true"
      HOME_DIR: ~
    health_check:
      method:
        type: http
        endpoint: /health
        port: {3}
        expected_status: [200, 204]
      delay: 2s
      interval: 30s
      timeout: 5s
      retries: 3
    restart:
      mode: limited
      attempts: 5
      delay: 1s
      max_delay: 60s
    resources:
      memory: 512M
      cpu: 0.5
      disk: 2G
    variants:
      windows:
        source: https://downloads.example.com/{0}/v1.{2}.3/{0}-windows-amd64.zip
        executable: bin/{0}.exe
      macos-arm64:
        source: https://downloads.example.com/{0}/v1.{2}.3/{0}-darwin-arm64.tar.gz
        health_check:
          method: {{type: tcp, port: {3}}}
          interval: 1m
        restart: {{mode: always}}
      linux:
        resources: {{memory: 1G, cpu: 1}}
        env:
          LD_LIBRARY_PATH: /opt/{0}/lib
          MALLOC_ARENA_MAX: 2
)",
                 name, n, n % 10, port, n > 0 ? n - 1 : 0);
}

// Some 1 MiB of manifest, at least 500 services.
const std::string& manifest_text() {
  static const std::string text = [] {
    std::string out = "version: \"1.0\"\nsource: https://manifests.example.com/demo.yaml\nservices:\n";
    for (int n = 0; n < 500 || out.size() < (1u << 20); ++n) append_service(out, n);
    return out;
  }();
  return text;
}

void BM_LibyamlEventLoop(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_event_t event;
    std::size_t events = 0;
    for (;;) {
      if (!yaml_parser_parse(&parser, &event)) {
        state.SkipWithError("libyaml failed on the benchmark text");
        break;
      }
      const bool end = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
      ++events;
      if (end) break;
    }
    yaml_parser_delete(&parser);
    benchmark::DoNotOptimize(events);
    state.counters["events"] = static_cast<double>(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// The machine may be shared: the fastest repetition is the figure least disturbed by others.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(BM_LibyamlEventLoop)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_ReadYaml(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto result = read_yaml(text);
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["services"] = static_cast<double>(read_yaml(text)->find("services")->members().size());
}
BENCHMARK(BM_ReadYaml)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// The same without freeing the tree, which the caller does later in any case.
void BM_ReadYamlKeepingTheTree(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto result = read_yaml(text);
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    result = corvane::document::Value();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadYamlKeepingTheTree)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
