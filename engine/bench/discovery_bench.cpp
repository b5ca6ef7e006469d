// A discovery pass over 200 live records: 100 binary instances (each a sleeping process holding its
// own listening port) and 100 static instances (content on disk, port held by this process). Every
// record is verified twice (the pass, then the adoption) and adopted; nothing is cleaned up, so each
// iteration sees the same machine. Beside it, what the same pass would cost if every record read
// the socket tables and scanned every process's descriptors itself: 200 port lookups.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "log/log.hpp"
#include "reconciler/discovery/instance_discovery.hpp"
#include "reconciler/store/instance_store.hpp"
#include "proc/port_owner.hpp"
#include "proc/process_table.hpp"
#include "runtime/runtime.hpp"
#include "base/unique_fd.hpp"

// Both benchmarks work on one Machine, built on the first call of machine() and kept until main
// resets it. Its constructor sets up ports, holder processes and records, then opens the store and
// the discovery object over them. The first benchmark hands discover_all to the runtime and blocks
// on a future; the second walks the port list on its own thread. Setup stays outside the timed
// loops, and a missing record or port owner marks the run as an error.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using corvane::reconciler::InstanceMarker;
using corvane::base::UniqueFd;

constexpr int binary_records = 100;
constexpr int static_records = 100;

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

// The zeroed sin_port lets the kernel pick a free port, and getsockname reads back its choice. The
// port is returned in host byte order; a failure ends the program.
Listener listen_on_loopback() {
  Listener listener;
  listener.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener.fd.get(), 8) != 0 ||
      ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

pid_t spawn_holder(int held) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The socket is close-on-exec, but dup2 clears that flag on the copy, so descriptor 3 stays open
  // in the sleeping child.
  posix_spawn_file_actions_adddup2(&actions, held, 3);
  const char* argv[] = {"sleep", "600", nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, so the result itself is tested.
  const int spawned = ::posix_spawn(&pid, "/bin/sleep", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "posix_spawn failed\n");
    std::exit(1);
  }
  return pid;
}

void write_record(const fs::path& data, const InstanceMarker& marker) {
  const fs::path folder = data / "services" / marker.service_name;
  fs::create_directories(folder);
  std::ofstream(folder / "instance.json") << corvane::reconciler::format_instance_marker(marker).value();
}

struct Machine {
  Machine() {
    char pattern[] = "/tmp/corvane-discovery-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    const fs::path data = root / "data";
    const fs::path cache = root / "cache";
    const corvane::proc::ProcessTable table;
    for (int i = 0; i < binary_records; ++i) {
      Listener listener = listen_on_loopback();
      // The parent's descriptor lasts only for this turn of the loop; from then on the child's
      // copy alone keeps the port listening.
      const pid_t pid = spawn_holder(listener.fd.get());
      holders.push_back(pid);
      ports.push_back(listener.port);
      InstanceMarker marker;
      marker.service_name = "binary-" + std::to_string(i);
      marker.service_type = "binary";
      marker.service_runtime_hash = std::string(64, 'a');
      corvane::reconciler::ProcessInfo process;
      process.pid = static_cast<std::uint32_t>(pid);
      process.port = listener.port;
      process.binary_path = "/bin/sleep";
      // The start time is the one the process table gives for this pid; the current time stands in
      // only when the table has none.
      process.started_at = table.start_time(pid).value_or(corvane::base::system_clock().now_utc());
      marker.process = process;
      write_record(data, marker);
    }
    for (int i = 0; i < static_records; ++i) {
      Listener listener = listen_on_loopback();
      ports.push_back(listener.port);
      InstanceMarker marker;
      marker.service_name = "static-" + std::to_string(i);
      marker.service_type = "static";
      marker.service_runtime_hash = std::string(64, 'a');
      const fs::path extracted = cache / "services" / marker.service_name / "0123456789abcdef" / "extracted";
      fs::create_directories(extracted);
      marker.static_info =
          corvane::reconciler::StaticInfo{listener.port, extracted, "/", corvane::base::system_clock().now_utc()};
      write_record(data, marker);
      // Static records have no holder process, so the descriptor moves into the Machine. Left in
      // the local Listener, it would go away at the end of this turn and free the port.
      listeners.push_back(std::move(listener.fd));
    }
    store = corvane::reconciler::InstanceStore::create(data, runtime.blocking_pool()).value();
    discovery = std::make_unique<corvane::reconciler::discovery::InstanceDiscovery>(
        store, corvane::reconciler::discovery::DiscoverySettings{cache, runtime.blocking_pool()});
  }
  // All holders are killed before the first wait, so they die side by side. Until waitpid collects
  // it, even a holder that has already exited keeps its pid, so the kill cannot hit an unrelated
  // process.
  ~Machine() {
    for (const pid_t pid : holders) ::kill(pid, SIGKILL);
    for (const pid_t pid : holders) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    // The error_code overload reports a failed removal without throwing, which matters inside a
    // destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root;
  std::vector<pid_t> holders;
  std::vector<std::uint16_t> ports;
  std::vector<UniqueFd> listeners;
  // Declared before the store and discovery, which take its blocking pool, so it is built before
  // them and destroyed after them.
  corvane::runtime::Runtime runtime;
  std::shared_ptr<corvane::reconciler::InstanceStore> store;
  std::unique_ptr<corvane::reconciler::discovery::InstanceDiscovery> discovery;
};

// Returns the owning pointer by reference so that main can empty it. After that reset the pointer
// is null and must not be dereferenced. If no benchmark has run, main's own call builds the
// Machine first.
std::unique_ptr<Machine>& machine() {
  static std::unique_ptr<Machine> instance = std::make_unique<Machine>();
  return instance;
}

void BM_DiscoveryPass200Records(benchmark::State& state) {
  Machine& m = *machine();
  std::size_t adopted = 0;
  for (auto _ : state) {
    auto done = boost::asio::co_spawn(m.runtime.executor(), m.discovery->discover_all(), boost::asio::use_future);
    auto found = done.get();
    adopted = found ? found->size() : 0;
    // A failed pass counts as zero adopted. Fewer than 200 means the pass did less work than the
    // benchmark claims to time.
    if (adopted != binary_records + static_records) state.SkipWithError("not every record was adopted");
  }
  state.counters["records"] = binary_records + static_records;
  state.counters["adopted"] = static_cast<double>(adopted);
  state.counters["processes"] = static_cast<double>(corvane::proc::ProcessTable().pids().size());
}
// The benchmark thread mostly waits on the future, so its CPU time would miss the work; wall-clock
// time covers it.
BENCHMARK(BM_DiscoveryPass200Records)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost that the shared look saves: one socket-table read and one descriptor scan per record.
void BM_PortLookupPerRecord200(benchmark::State& state) {
  Machine& m = *machine();
  const corvane::proc::ProcessTable table;
  for (auto _ : state) {
    for (const std::uint16_t port : m.ports) {
      auto lookup = corvane::proc::find_port_owner(table, port);
      if (!lookup || !lookup->owner) state.SkipWithError("a port has no holder");
      benchmark::DoNotOptimize(lookup);
    }
  }
  state.counters["lookups"] = static_cast<double>(m.ports.size());
}
BENCHMARK(BM_PortLookupPerRecord200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The pass logs a few lines per record; the benchmark measures the pass, not the terminal.
  corvane::log::set_sink(nullptr);
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken out the flags it knows, so whatever remains is a mistake and
  // stops the program before any Machine is built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  machine().reset();  // kill and reap before exit, not at static destruction
  return 0;
}
