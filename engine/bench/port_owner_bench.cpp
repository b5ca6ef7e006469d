// The port-owner lookup on a machine with 2,000 idle processes besides its usual ones: a port
// nobody holds (answered from the socket tables alone, no process's descriptors read), a port held
// by the process with the highest pid (every process's descriptors read), and the socket tables
// by themselves.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "proc/port_owner.hpp"
#include "proc/process_table.hpp"
#include "proc/socket_table.hpp"
#include "base/unique_fd.hpp"

// Times find_port_owner for a free port and for a held one, and the reading of the socket tables
// alone, while 2,000 sleeping children fill the process list. The first call to machine() sets
// this up: it opens a listener, notes a second port that it closes again, and spawns the children,
// the last of which inherits the listener. The parent's own descriptor closes when that setup
// ends, which leaves the child as the holder to be found. main() kills and reaps the children once
// the benchmarks are done.
extern char** environ;

namespace {

using corvane::base::UniqueFd;
using corvane::proc::find_port_owner;
using corvane::proc::ProcessTable;

constexpr int idle_processes = 2000;

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Listener listen_on_loopback() {
  Listener listener;
  // Close-on-exec keeps the children from inheriting the socket by accident; the one meant to hold
  // it gets it through an explicit dup2.
  listener.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  // The port stays 0, so the kernel picks a free one at bind, and getsockname below reads back
  // which it was.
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

// The idle processes, killed and reaped when the benchmark ends. The last one alone holds `held`.
class IdleProcesses {
 public:
  IdleProcesses(int count, int held) {
    pids_.reserve(count);
    for (int i = 0; i < count; ++i) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // Standard streams go to /dev/null so the children do not keep the benchmark's own output
      // open; a pipe reading it could otherwise wait for them.
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      // The duplicate at descriptor 3 does not carry the close-on-exec flag, so it survives the
      // exec into sleep.
      if (i == count - 1) posix_spawn_file_actions_adddup2(&actions, held, 3);
      // The children end by themselves after ten minutes, even if the benchmark dies without
      // cleaning up. A longer run would lose its idle processes and the port's holder.
      const char* argv[] = {"sleep", "600", nullptr};
      pid_t pid = 0;
      const int spawned = ::posix_spawn(&pid, "/bin/sleep", &actions, nullptr, const_cast<char**>(argv), environ);
      posix_spawn_file_actions_destroy(&actions);
      // Reaching a process limit, for example, ends the loop early with fewer children. None of
      // them then holds the port, since only the one at count - 1 is given it, and the held-port
      // benchmark reports a wrong owner.
      if (spawned != 0) {
        std::fprintf(stderr, "posix_spawn failed after %d processes\n", i);
        break;
      }
      pids_.push_back(pid);
    }
  }
  ~IdleProcesses() {
    // All are killed before the first wait, so they exit side by side. Until it is reaped, a
    // child's pid cannot be reused, so each kill reaches the right process.
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  // A copy would signal and reap the same pids a second time, when they may belong to other
  // processes.
  IdleProcesses(const IdleProcesses&) = delete;
  IdleProcesses& operator=(const IdleProcesses&) = delete;

  std::size_t size() const { return pids_.size(); }
  // Needs at least one spawned child. Pids normally rise in order of creation, which makes this
  // the highest one.
  pid_t last() const { return pids_.back(); }

 private:
  std::vector<pid_t> pids_;
};

struct Machine {
  Machine() {
    Listener listener = listen_on_loopback();
    held_port = listener.port;
    // A port that was free a moment ago and that nothing here binds again.
    Listener closed = listen_on_loopback();
    // The first listener is still open at this point, so the two ports differ.
    free_port = closed.port;
    closed.fd.reset();
    idle = std::make_unique<IdleProcesses>(idle_processes, listener.fd.get());
    holder = idle->last();
  }
  std::uint16_t held_port = 0;
  std::uint16_t free_port = 0;
  pid_t holder = 0;
  std::unique_ptr<IdleProcesses> idle;
};

Machine& machine() {
  static Machine instance;
  return instance;
}

void BM_FreePortLookup(benchmark::State& state) {
  Machine& m = machine();
  // Created after machine(), when the idle children already exist, and reused for every pass.
  const ProcessTable table;
  std::size_t scanned = 0;
  for (auto _ : state) {
    auto lookup = find_port_owner(table, m.free_port);
    if (!lookup || lookup->owner) state.SkipWithError("the free port is held");
    scanned = lookup ? lookup->processes_scanned : 0;
    benchmark::DoNotOptimize(lookup);
  }
  state.counters["processes"] = static_cast<double>(table.pids().size());
  state.counters["fd_dirs_read"] = static_cast<double>(scanned);
}
BENCHMARK(BM_FreePortLookup)->Unit(benchmark::kMicrosecond);

void BM_HeldPortLookupHolderHasTheHighestPid(benchmark::State& state) {
  Machine& m = machine();
  const ProcessTable table;
  std::size_t scanned = 0;
  for (auto _ : state) {
    auto lookup = find_port_owner(table, m.held_port);
    // An empty owner also compares unequal to the holder, so finding nobody fails just as finding
    // the wrong process does.
    if (!lookup || lookup->owner != m.holder) state.SkipWithError("wrong owner");
    scanned = lookup ? lookup->processes_scanned : 0;
    benchmark::DoNotOptimize(lookup);
  }
  state.counters["processes"] = static_cast<double>(table.pids().size());
  state.counters["fd_dirs_read"] = static_cast<double>(scanned);
}
BENCHMARK(BM_HeldPortLookupHolderHasTheHighestPid)->Unit(benchmark::kMillisecond);

void BM_SocketTables(benchmark::State& state) {
  // Called only for its effect: the children and the listener must exist even when a filter
  // selects this benchmark alone.
  machine();
  std::size_t sockets = 0;
  for (auto _ : state) {
    auto tables = corvane::proc::read_socket_tables("/proc");
    sockets = tables ? tables->size() : 0;
    benchmark::DoNotOptimize(tables);
  }
  state.counters["sockets"] = static_cast<double>(sockets);
}
BENCHMARK(BM_SocketTables)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  machine().idle.reset();  // kill and reap before exit, not at static destruction
  return 0;
}
