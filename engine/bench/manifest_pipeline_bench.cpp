// Processing a large manifest the way the orchestrator does on every load: resolve for the host,
// apply the stored overrides, render the templates, then hash every service.

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "manifest/manifest.hpp"
#include "manifest/service_overrides.hpp"
#include "manifest/template_vars.hpp"

namespace {

using corvane::manifest::HostVars;
using corvane::manifest::Manifest;
using corvane::manifest::OrchestratorVars;
using corvane::manifest::ServiceOverrides;

// Builds a 500-service manifest and a set of overrides as JSON, parses each once into a shared
// constant, and times what happens to them afterwards. One benchmark runs the whole chain of
// resolve, override, render and hash; the others time the copy, resolve, render and hash alone.
// The order matters: rendering is measured on a manifest already resolved and overridden, and
// hashing on one that is rendered as well. The steps change a manifest in place, so they work on
// copies and leave the shared constants as parsed.
constexpr int kServices = 500;
// Matches the linux-amd64 variant that each binary service carries, and the first two values of
// host_vars(). Change them together, or resolving and rendering will describe different hosts.
const corvane::base::Platform kHost{"linux", "amd64"};

// Every fourth service is static; the binaries carry variants for two platforms, templated env
// values and arguments, and every fifth service has an override.
std::string manifest_json() {
  // This literal does not pass through fmt, so its braces stand for themselves; the two left open
  // here are closed by the return statement.
  std::string text = R"({"version": "1.0.0", "services": {)";
  for (int i = 0; i < kServices; ++i) {
    if (i > 0) text += ",";
    const int port = 10000 + i;
    if (i % 4 == 0) {
      // Here fmt halves the braces: four around a name leave a `{{...}}` template for the render
      // step, and the last four after ServiceName's quote close runtime_config and the service.
      text += fmt::format(
          R"("site-{0}": {{"label": "", "source": "https://downloads.example.org/site-{0}/{{{{ManifestVersion}}}}/site.zip",
             "health_check": {{"method": "http", "endpoint": "/"}},
             "type": "static", "port": {1}, "spa_mode": true,
             "runtime_config": {{"apiUrl": "http://{{{{HostLanIp}}}}:9000", "theme": "dark", "name": "{{{{ServiceName}}}}"}}}})",
          i, port);
      continue;
    }
    // The linux-amd64 variant repeats type, binary, port, env and args, while linux-arm64 changes
    // only the source. Ports mix literals and templates: for i = 7, PEER becomes
    // `{{HostLanIp}}:10007` here and gets its address only when rendered.
    text += fmt::format(
        R"("service-{0}": {{"label": "", "source": "https://downloads.example.org/service-{0}/1.0.{0}/service.tar.gz",
           "restart": {{"mode": "limited", "attempts": 5}},
           "type": "binary", "binary": "bin/service-{0}", "port": {1},
           "env": {{"PORT": "{{{{ServicePort}}}}", "LOG_LEVEL": "info", "DATA_DIR": "{{{{ServiceDataDir}}}}",
                    "CACHE_DIR": "{{{{ServiceCacheDir}}}}", "PEER": "{{{{HostLanIp}}}}:{1}", "HOME": "{{{{HostHomeDir}}}}"}},
           "args": ["--port", "{{{{ServicePort}}}}", "--name", "{{{{ServiceName}}}}", "--verbose"],
           "variants": {{
             "linux-amd64": {{"source": "https://downloads.example.org/service-{0}/1.0.{0}/linux-amd64.tar.gz",
                             "type": "binary", "binary": "bin/service-{0}", "port": {1},
                             "env": {{"PORT": "{{{{ServicePort}}}}", "DATA_DIR": "{{{{ServiceDataDir}}}}",
                                      "SECRET": "{{{{HostTransientSecret}}}}", "PEER": "{{{{HostLanIp}}}}:{1}"}},
                             "args": ["--port", "{{{{ServicePort}}}}", "--data", "{{{{ServiceDataDir}}}}"]}},
             "linux-arm64": {{"source": "https://downloads.example.org/service-{0}/1.0.{0}/linux-arm64.tar.gz"}}}}}})",
        i, port);
  }
  return text + "}}";
}

std::string overrides_json() {
  std::string text = "{";
  // Runs over 1, 6, 11 and so on up to 496, which gives 100 entries.
  for (int i = 1; i < kServices; i += 5) {
    // The opening brace is one character, so a length above 1 means an entry is already there and
    // needs a comma after it.
    if (text.size() > 1) text += ",";
    // SYNC_URL brings a template of its own, so overrides have to be applied before rendering for
    // it to be filled in.
    text += fmt::format(R"("service-{}": {{"env": {{"SYNC_URL": "http://{{{{HostLanIp}}}}:8384", "LOG_LEVEL": "debug"}},
                           "args": ["--sync"]}})",
                        i);
  }
  return text + "}";
}

const Manifest& loaded_manifest() {
  static const Manifest manifest = Manifest::from_string(manifest_json()).value();
  return manifest;
}

const ServiceOverrides& stored_overrides() {
  static const ServiceOverrides overrides = corvane::manifest::service_overrides_from_json(overrides_json()).value();
  return overrides;
}

// The values are positional and fixed, so every machine renders the same text. Both functions
// build their strings anew on each call, and the timed loops call them, so that small cost is
// included.
HostVars host_vars() { return {"linux", "amd64", "192.168.1.20", "/home/ada", "9b2f4c1e-7d3a-4e8b-a1c5-0f6e2d9b8a71"}; }
OrchestratorVars orchestrator_vars() { return {"0.1.2", "/home/ada/.local/share/corvane", "/home/ada/.cache/corvane"}; }

void BM_ProcessAndHashManifest(benchmark::State& state) {
  const Manifest& manifest = loaded_manifest();
  const ServiceOverrides& overrides = stored_overrides();
  for (auto _ : state) {
    // A fresh copy per pass, because the steps modify the manifest and a second pass would
    // otherwise start from finished work. This copy is timed; BM_CopyManifest shows its share.
    Manifest processed = manifest;
    // The short-circuit keeps the order resolve, override, render, and skips the remaining steps
    // once one fails.
    if (!processed.resolve(kHost) || !processed.override_with(overrides) ||
        !processed.render_with(host_vars(), orchestrator_vars())) {
      state.SkipWithError("processing failed");
      // SkipWithError only marks the run as failed; leaving a range-for loop takes an explicit
      // break.
      break;
    }
    for (const auto& [key, service] : processed.services) {
      benchmark::DoNotOptimize(service.calculate_source_hash());
      benchmark::DoNotOptimize(service.calculate_runtime_hash());
    }
  }
  state.SetItemsProcessed(state.iterations() * kServices);
}
BENCHMARK(BM_ProcessAndHashManifest)->Unit(benchmark::kMillisecond);

// The steps one at a time, each on a copy made outside the timing, to see where the time goes.
template <class Step>
void run_step(benchmark::State& state, const Manifest& input, Step&& step) {
  for (auto _ : state) {
    // Only the copy is kept off the clock. The copy's destruction comes at the end of the loop
    // body, after timing has resumed, so it counts towards each step.
    state.PauseTiming();
    Manifest working = input;
    state.ResumeTiming();
    step(working);
    benchmark::DoNotOptimize(working);
  }
  state.SetItemsProcessed(state.iterations() * kServices);
}

// Prepares the input that rendering expects. It changes its own copy and returns that by value,
// leaving the shared manifest untouched.
Manifest resolved_and_overridden() {
  Manifest manifest = loaded_manifest();
  (void)manifest.resolve(kHost);
  (void)manifest.override_with(stored_overrides());
  return manifest;
}

void BM_CopyManifest(benchmark::State& state) {
  for (auto _ : state) {
    Manifest copy = loaded_manifest();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyManifest)->Unit(benchmark::kMillisecond);

void BM_Resolve(benchmark::State& state) {
  run_step(state, loaded_manifest(), [](Manifest& m) { (void)m.resolve(kHost); });
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMillisecond);

void BM_Render(benchmark::State& state) {
  // The prepared manifest is built once, before run_step starts its loop, and the temporary lives
  // until that call returns, so the reference parameter stays valid.
  run_step(state, resolved_and_overridden(), [](Manifest& m) { (void)m.render_with(host_vars(), orchestrator_vars()); });
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

void BM_Hash(benchmark::State& state) {
  Manifest rendered = resolved_and_overridden();
  (void)rendered.render_with(host_vars(), orchestrator_vars());
  // Hashing only reads the services, so a single rendered manifest serves every pass and nothing
  // has to be copied or paused.
  for (auto _ : state) {
    for (const auto& [key, service] : rendered.services) {
      benchmark::DoNotOptimize(service.calculate_source_hash());
      benchmark::DoNotOptimize(service.calculate_runtime_hash());
    }
  }
  state.SetItemsProcessed(state.iterations() * kServices);
}
BENCHMARK(BM_Hash)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
