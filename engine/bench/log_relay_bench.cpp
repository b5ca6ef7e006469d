// A child's output through corvane-log-relay into rotating files, against `cat` carrying the same
// bytes from the same kind of writer into one file. Both read a pipe fed by a child of this program
// writing 100-byte lines; rounds alternate. Prints throughputs, their ratio, the relay's peak
// resident memory and what one idle relay keeps to itself (one runs beside every service). The machine's other load shows in single rounds, so the best and the median count.
//
//   log_relay_bench [work folder] [MiB per run] [rounds]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLineBytes = 100;

// The writer child: `total` bytes of 100-byte lines on stdout, in 64 KiB writes.
int write_lines(std::size_t total) {
  std::string line(kLineBytes - 1, 'x');
  line.push_back('\n');
  std::string block;
  while (block.size() + kLineBytes <= (1 << 16)) block += line;
  std::size_t left = total;
  while (left > 0) {
    const std::size_t now = std::min(left, block.size());
    const ssize_t n = ::write(1, block.data(), now);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& fds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const auto& [source, target] : fds) posix_spawn_file_actions_adddup2(&actions, source, target);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Run {
  double seconds;
  long reader_max_rss_kib;
};

// The writer into a pipe, read by `reader` (its stdin, or fd 3 for the relay).
Run run(const std::string& self, std::size_t bytes, std::vector<std::string> reader, bool relay, int output_fd) {
  int data[2], empty[2];
  if (::pipe2(data, O_CLOEXEC) != 0 || ::pipe2(empty, O_CLOEXEC) != 0) std::exit(1);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const auto begin = Clock::now();
  const pid_t writer = spawn({self, "--write", std::to_string(bytes)}, {{null, 0}, {data[1], 1}, {2, 2}});
  ::close(data[1]);
  ::close(empty[1]);
  const pid_t reader_pid =
      relay ? spawn(reader, {{null, 0}, {null, 1}, {2, 2}, {data[0], 3}, {empty[0], 4}})
            : spawn(reader, {{data[0], 0}, {output_fd, 1}, {2, 2}});
  ::close(data[0]);
  ::close(empty[0]);
  ::close(null);
  int status = 0;
  rusage usage{};
  ::waitpid(writer, &status, 0);
  ::wait4(reader_pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return {seconds, usage.ru_maxrss};
}

struct IdleMemory {
  long pss_kib = -1;
  long private_dirty_kib = -1;
};

// A relay that has carried one line and waits for more, as most relays do most of the time.
IdleMemory idle_relay_memory(const fs::path& work) {
  int data[2], empty[2];
  if (::pipe2(data, O_CLOEXEC) != 0 || ::pipe2(empty, O_CLOEXEC) != 0) std::exit(1);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const fs::path log = work / "idle-stdout.log";
  const pid_t relay = spawn({CORVANE_LOG_RELAY, log.string(), (work / "idle-stderr.log").string()},
                            {{null, 0}, {null, 1}, {2, 2}, {data[0], 3}, {empty[0], 4}});
  ::close(data[0]);
  ::close(empty[0]);
  ::close(null);
  const std::string line = "one line\n";
  IdleMemory memory;
  if (::write(data[1], line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    std::error_code ec;
    while (fs::file_size(log, ec) != line.size() && Clock::now() < give_up) ::usleep(1000);
    std::ifstream rollup("/proc/" + std::to_string(relay) + "/smaps_rollup");
    for (std::string row; std::getline(rollup, row);) {
      std::istringstream fields(row);
      std::string key;
      long kib = 0;
      fields >> key >> kib;
      if (key == "Pss:") memory.pss_kib = kib;
      if (key == "Private_Dirty:") memory.private_dirty_kib = kib;
    }
  }
  ::close(data[1]);
  ::close(empty[1]);
  int status = 0;
  ::waitpid(relay, &status, 0);
  return memory;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write") return write_lines(std::stoull(argv[2]));
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "corvane-relay-bench";
  const std::size_t mib = argc > 2 ? std::stoull(argv[2]) : 500;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::size_t bytes = mib << 20;
  const std::string self = fs::canonical("/proc/self/exe").string();

  std::vector<double> relay_times, cat_times;
  long relay_rss = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(work);
    fs::create_directories(work);
    const Run through_relay =
        run(self, bytes,
            {CORVANE_LOG_RELAY, (work / "stdout.log").string(), (work / "stderr.log").string()}, true, -1);
    relay_times.push_back(through_relay.seconds);
    relay_rss = std::max(relay_rss, through_relay.reader_max_rss_kib);

    const int file = ::open((work / "cat.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const Run through_cat = run(self, bytes, {"/bin/cat"}, false, file);
    ::close(file);
    cat_times.push_back(through_cat.seconds);
    std::printf("round %d: relay %.3f s, cat %.3f s\n", round + 1, through_relay.seconds, through_cat.seconds);
  }
  std::sort(relay_times.begin(), relay_times.end());
  std::sort(cat_times.begin(), cat_times.end());
  const double relay_best = relay_times.front(), cat_best = cat_times.front();
  const double size = static_cast<double>(mib);
  std::printf("%zu MiB of %zu-byte lines, best of %d\n", mib, kLineBytes, rounds);
  std::printf("relay into rotating files: %.3f s, %.0f MiB/s\n", relay_best, size / relay_best);
  std::printf("cat into one file:         %.3f s, %.0f MiB/s\n", cat_best, size / cat_best);
  std::printf("relay throughput / cat throughput: %.2f (medians: %.2f)\n", cat_best / relay_best,
              cat_times[cat_times.size() / 2] / relay_times[relay_times.size() / 2]);
  std::printf("relay peak resident memory: %ld KiB\n", relay_rss);
  fs::remove_all(work);
  fs::create_directories(work);
  const IdleMemory idle = idle_relay_memory(work);
  // Its code is shared by every relay; with one relay running the PSS counts all of it here.
  std::printf("idle relay: %ld KiB private dirty, %ld KiB PSS as the only relay\n", idle.private_dirty_kib,
              idle.pss_kib);
  fs::remove_all(work);
  return 0;
}
