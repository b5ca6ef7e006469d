// Archive downloads on the shared HTTP client: the peak memory of a 500 MiB download streamed into
// its file, and how long an instance-store save takes while eight downloads stall. Run the memory
// benchmark on its own (--benchmark_filter=PeakRss): the peak it reports is the whole process's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "log/capture_sink.hpp"
#include "log/log.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "reconciler/store/instance_store.hpp"
#include "downloader/http_client.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::reconciler::InstanceMarker;
using corvane::reconciler::InstanceStore;
using corvane::reconciler::controller::ControllerRuntime;
using corvane::reconciler::controller::ServiceController;
using namespace std::chrono_literals;

// Each benchmark pairs an Engine with a loopback Listener in the same process and drives the
// controller from its own thread, blocking on one coroutine at a time. Downloads run in the
// background, so the code starts one by name and then asks the controller whether it is still
// going. The first benchmark feeds the client from a server thread and looks for a log message as
// proof of success; the second leaves its connections unanswered while it times saves. The size
// below is 500 * 1,048,576 = 524,288,000 bytes.
constexpr std::uint64_t archive_bytes = 500ull << 20;

double mebibytes(long kibibytes) { return static_cast<double>(kibibytes) / 1024.0; }

// On Linux ru_maxrss is in KiB and is a high-water mark: it never falls when memory is freed, so
// an earlier, larger peak would hide a later one.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A listening socket on 127.0.0.1 and a port the system picks.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is zero at bind, so the kernel picks one. A failed socket call leaves -1 in fd_,
    // which makes bind fail and ends up in the same abort.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  // The object owns its descriptor; a copy would close the same number a second time.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  // The path must bring its own leading slash, as nothing is put between it and the port.
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Answers one GET with `size` bytes of a repeating pattern, never holding the body itself.
void serve_one_body(int listener, std::uint64_t size) {
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  std::string request;
  char buffer[4096];
  // The request may arrive in pieces, so each read is appended and the whole text is searched for
  // the blank line that ends the headers.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(connection, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", size);
  bool open = ::write(connection, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  // The server shares the process whose peak is measured, so it sends one 64 KiB block over and
  // over: 8,000 full blocks make up the 500 MiB.
  std::string block(64 * 1024, 'x');
  for (std::uint64_t sent = 0; open && sent < size;) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - sent));
    const ssize_t n = ::write(connection, block.data(), chunk);
    open = n > 0;
    // A write may take only part of the chunk. Counting what was accepted is enough, because all
    // bytes of the block are the same and the next write can start at its beginning again.
    if (open) sent += static_cast<std::uint64_t>(n);
  }
  ::close(connection);
}

// A controller over temporary data and cache folders, with the engine's shared client.
class Engine {
 public:
  explicit Engine(std::chrono::nanoseconds download_timeout) {
    corvane::log::set_min_level(corvane::log::Level::Warn);
    std::string pattern = (fs::temp_directory_path() / "corvane-download-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer, so pattern holds the real
    // folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    store_ = InstanceStore::create(root_ / "data", runtime_.blocking_pool()).value();
    auto client = corvane::downloader::HttpClient::create(runtime_.executor()).value();
    controller_ = std::make_unique<ServiceController>(
        store_, root_ / "data", root_ / "cache",
        ControllerRuntime{.executor = runtime_.executor(), .blocking_pool = runtime_.blocking_pool(),
                          .download_timeout = download_timeout, .http_client = std::move(client)});
  }
  ~Engine() {
    // The controller goes first, before its folders are removed. The store and then the runtime
    // follow as members, in reverse order of declaration.
    controller_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Blocks the calling thread until the operation ends, so call it from outside the runtime's own
  // threads.
  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return corvane::bench::run_to_end(runtime_, std::move(operation));
  }

  // Starts the service's background download; false if the controller did not start one.
  bool start_download(const std::string& name, const std::string& source) {
    corvane::manifest::Service service;
    service.name = name;
    service.source = source;
    const auto result = run(controller_->download_and_extract(service));
    // The controller reports a started background download as an error with this exact text. A
    // success value or any other error therefore gives false.
    return !result && result.error().message() == "Download started in background";
  }

  bool downloading(const std::string& name) { return run(controller_->is_downloading(name)); }

  InstanceStore& store() { return *store_; }

 private:
  fs::path root_;
  corvane::runtime::Runtime runtime_;
  std::shared_ptr<InstanceStore> store_;
  std::unique_ptr<ServiceController> controller_;
};

void BM_ArchiveDownloadPeakRss(benchmark::State& state) {
  for (auto _ : state) {
    Engine engine(10min);
    Listener listener;
    std::thread server(serve_one_body, listener.fd(), archive_bytes);
    const corvane::log::CaptureSink logs;
    const long before = peak_rss_kib();
    // The name has no archive suffix, so the task ends after the download, without unpacking.
    if (!engine.start_download("big", listener.url("/big.bin"))) state.SkipWithError("no download started");
    while (engine.downloading("big")) std::this_thread::sleep_for(10ms);
    // The thread uses the listener's descriptor and must be joined before either object is
    // destroyed; destroying a joinable std::thread terminates the program.
    server.join();
    bool downloaded = false;
    for (const std::string& message : logs.messages()) {
      downloaded = downloaded || message.starts_with("Downloaded archive for service 'big' to: ");
    }
    // The polling loop also ends when a download fails, so only the logged message shows that the
    // archive arrived.
    if (!downloaded) state.SkipWithError("the archive was not downloaded");
    state.counters["rss_before_MiB"] = mebibytes(before);
    state.counters["peak_rss_MiB"] = mebibytes(peak_rss_kib());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive_bytes));
}
// One iteration only: a second would start with the peak already raised by the first.
BENCHMARK(BM_ArchiveDownloadPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The name differs from web0 to web7, so the saved record belongs to none of the stalled services.
InstanceMarker sample_record() {
  InstanceMarker marker;
  marker.service_name = "other";
  marker.service_type = "binary";
  marker.service_runtime_hash = std::string(64, 'a');
  corvane::reconciler::ProcessInfo process;
  process.pid = 4242;
  process.binary_path = "/var/lib/corvane/cache/services/other/0123456789abcdef/extracted/bin/server";
  process.started_at = corvane::base::UtcTime::from_unix_seconds(1740830400);
  process.stdout_path = "/var/lib/corvane/services/other/stdout.log";
  process.stderr_path = "/var/lib/corvane/services/other/stderr.log";
  marker.process = std::move(process);
  marker.created_at = corvane::base::UtcTime::from_unix_seconds(1740830400);
  marker.updated_at = marker.created_at;
  return marker;
}

// The kernel completes the handshakes by itself, and the listener's backlog of 64 has room for all
// eight connections. Setup and the pause before the loop are not timed; the pause gives the
// downloads time to connect and begin waiting.
void BM_SaveDuringEightStalledDownloads(benchmark::State& state) {
  Engine engine(10min);
  // A listener that never accepts: each download connects and then waits for a head that never comes.
  Listener silent;
  for (int i = 0; i < 8; ++i) {
    if (!engine.start_download(fmt::format("web{}", i), silent.url("/web.tar.gz"))) {
      state.SkipWithError("no download started");
    }
  }
  std::this_thread::sleep_for(200ms);
  for (auto _ : state) {
    const auto saved = engine.run(engine.store().save(sample_record()));
    if (!saved) state.SkipWithError("save failed");
  }
  // If a download had ended, some saves might have been timed without the full load, so all eight
  // must still be running here.
  for (int i = 0; i < 8; ++i) {
    if (!engine.downloading(fmt::format("web{}", i))) state.SkipWithError("a download ended early");
  }
}
BENCHMARK(BM_SaveDuringEightStalledDownloads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
