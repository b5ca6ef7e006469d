// The engine store with a full history: ten manifests of 200 services, about 90 KB of JSON each.
// Reading the newest manifest reads the whole history but decodes only the newest record once the
// others are known; an append writes one record, lists the history again and removes the oldest,
// with a full sync at each of its two commits.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "log/log.hpp"
#include "manifest/manifest.hpp"
#include "orchestrator/store/store.hpp"
#include "base/clock.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::manifest::Manifest;
using corvane::orchestrator::store::Store;

constexpr int service_count = 200;
constexpr int history_size = 10;

Manifest large_manifest(const std::string& version) {
  std::string services;
  for (int i = 0; i < service_count; ++i) {
    if (i > 0) services += ",";
    services += fmt::format(
        R"("service-{0:03}": {{"label": "Service {0}",
        "source": "https://downloads.example.org/service-{0:03}/1.4.2/service-linux-amd64.tar.gz",
        "type": "binary", "binary": "bin/service-{0:03}", "port": {1}, "args": ["--port", "{1}"]}})",
        i, 20000 + i);
  }
  auto manifest = Manifest::from_string(
      fmt::format(R"({{"version": "{}", "source": "https://example.org/manifest.json", "services": {{{}}}}})", version,
                  services));
  if (!manifest) {
    fmt::print(stderr, "bench manifest: {}\n", manifest.error());
    std::abort();
  }
  return *manifest;
}

class Fixture {
 public:
  Fixture() : template_(large_manifest("template")) {
    corvane::log::set_min_level(corvane::log::Level::Warn);
    std::string pattern = (fs::temp_directory_path() / "corvane-engine-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    data_dir_ = pattern;
    store_.emplace(Store::with_config(data_dir_, clock_).value());
    for (int i = 0; i < history_size; ++i) append();
  }
  ~Fixture() {
    store_.reset();
    std::error_code ignored;
    fs::remove_all(data_dir_, ignored);
  }

  const Store& store() const { return *store_; }
  std::size_t record_bytes() const { return corvane::manifest::to_json(template_).size(); }

  // A new version each time, one second newer than the last.
  void append() {
    Manifest manifest = template_;
    manifest.version = fmt::format("1.0.{}", next_version_++);
    clock_.advance(std::chrono::seconds(1));
    if (!store_->append_manifest(manifest)) std::abort();
  }

 private:
  Manifest template_;
  fs::path data_dir_;
  corvane::base::ManualClock clock_;
  std::optional<Store> store_;
  std::uint64_t next_version_ = 0;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_GetLatestManifest(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto latest = f.store().get_latest_manifest();
    if (!latest || !*latest || (*latest)->services.size() != service_count) state.SkipWithError("history missing");
    benchmark::DoNotOptimize(latest);
  }
  state.counters["record_bytes"] = static_cast<double>(f.record_bytes());
}
BENCHMARK(BM_GetLatestManifest)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every record decoded: what a listing costs, and what the first read after a start costs.
void BM_ListManifests(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto listed = f.store().list_manifests();
    if (!listed || listed->size() != history_size) state.SkipWithError("history missing");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListManifests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendManifest(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.append();
  state.counters["record_bytes"] = static_cast<double>(f.record_bytes());
}
BENCHMARK(BM_AppendManifest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
