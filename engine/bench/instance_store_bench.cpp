// The full listing of 500 instance records: read from disk (scan, read, parse, validate) and
// answered from the record cache.

#include <stdlib.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "log/log.hpp"
#include "reconciler/store/instance_store.hpp"
#include "base/clock.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::reconciler::InstanceMarker;
using corvane::reconciler::InstanceStore;
using corvane::reconciler::SharedMarkerMap;

// Compares three ways of listing the same saved records. The first benchmark to call fixture()
// pays for creating the folder and saving the records; the later ones reuse that store, which
// lives until the program exits. Coroutines of the store are started through Fixture::run, so two
// benchmarks include that hop in every iteration, while the third enters the runtime once and
// loops inside a coroutine.
constexpr int record_count = 500;

// Builds a filled-in record whose name, pid and port follow from i: 7 gives service-0007, pid
// 10007 and port 20007. With 500 records the ports end at 20499, well inside 16 bits.
InstanceMarker record(int i) {
  InstanceMarker marker;
  marker.service_name = fmt::format("service-{:04}", i);
  marker.service_type = "binary";
  marker.service_runtime_hash = std::string(64, 'a');
  corvane::reconciler::ProcessInfo process;
  process.pid = 10000 + i;
  process.port = static_cast<std::uint16_t>(20000 + i);
  process.binary_path = fmt::format("/var/lib/corvane/cache/services/{}/0123456789abcdef/extracted/bin/server",
                                    marker.service_name);
  process.env = {{"LOG_LEVEL", "info"}, {"PORT", std::to_string(20000 + i)}, {"DATA_DIR", "/var/lib/data"}};
  process.args = {"--port", std::to_string(20000 + i), "--bind", "0.0.0.0"};
  process.started_at = corvane::base::UtcTime::from_unix_nanoseconds(1740830400123456789);
  process.stdout_path = fmt::format("/var/lib/corvane/services/{}/stdout.log", marker.service_name);
  process.stderr_path = fmt::format("/var/lib/corvane/services/{}/stderr.log", marker.service_name);
  // Moved in only after the paths above have been built from marker.service_name.
  marker.process = std::move(process);
  marker.created_at = corvane::base::UtcTime::from_unix_seconds(1740830400);
  marker.updated_at = marker.created_at;
  return marker;
}

// 500 saved records in a temporary data folder, and a store over them whose clock stands still.
class Fixture {
 public:
  Fixture() {
    corvane::log::set_min_level(corvane::log::Level::Warn);
    std::string pattern = (fs::temp_directory_path() / "corvane-store-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    data_dir_ = pattern;
    store_ = InstanceStore::create(data_dir_, runtime_.blocking_pool(), clock_).value();
    for (int i = 0; i < record_count; ++i) {
      // Saves run one after another, and a failed one stops the program, so no benchmark works on
      // a partly filled store.
      if (!run(store_->save(record(i)))) std::abort();
    }
  }
  ~Fixture() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(data_dir_, ignored);
  }

  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return corvane::bench::run_to_end(runtime_, std::move(operation));
  }

  InstanceStore& store() { return *store_; }

 private:
  fs::path data_dir_;
  corvane::base::ManualClock clock_;
  corvane::runtime::Runtime runtime_;
  // Declared last and so destroyed first, while the clock and the runtime it was created with
  // still exist.
  std::shared_ptr<InstanceStore> store_;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_ListingFromDisk(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    SharedMarkerMap markers = f.run(f.store().load_all()).value();
    if (markers->size() != record_count) state.SkipWithError("records missing");
    benchmark::DoNotOptimize(markers);
  }
  // Makes the library report records per second rather than listings per second.
  state.SetItemsProcessed(state.iterations() * record_count);
}
// Wall time is used because the CPU time of the calling thread would leave out work done on other
// threads.
BENCHMARK(BM_ListingFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListingFromCache(benchmark::State& state) {
  Fixture& f = fixture();
  // A full load ahead of the loop, so its cost is not in the measured time.
  f.run(f.store().load_all()).value();
  for (auto _ : state) {
    SharedMarkerMap markers = f.run(f.store().load_all_cached()).value();
    if (markers->size() != record_count) state.SkipWithError("records missing");
    benchmark::DoNotOptimize(markers);
  }
}
BENCHMARK(BM_ListingFromCache)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The timed loop itself runs inside the coroutine, so timing starts after the runtime has been
// entered. Store and state are held by reference and must outlive the coroutine.
boost::asio::awaitable<void> cached_listings(InstanceStore& store, benchmark::State& state) {
  for (auto _ : state) {
    SharedMarkerMap markers = (co_await store.load_all_cached()).value();
    benchmark::DoNotOptimize(markers);
  }
}

// Without the hop into the runtime per call: what a caller already running on it pays.
void BM_CachedListingOnTheTask(benchmark::State& state) {
  Fixture& f = fixture();
  f.run(f.store().load_all()).value();
  f.run(cached_listings(f.store(), state));
}
BENCHMARK(BM_CachedListingOnTheTask)->Unit(benchmark::kNanosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
