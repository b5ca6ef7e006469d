// How much a wake-up costs on this machine right now: microseconds per round trip of one byte
// between two processes over a pair of pipes, the median of 5 batches. Idle figures are mostly
// wake-ups, and on a shared host their price drifts by a third within an hour: a reading next to
// each window tells a slower machine from a costlier program.
//
//   wake_round_trip [round trips per batch]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

bool pass_on(int from, int to) {
  char byte = 0;
  return ::read(from, &byte, 1) == 1 && ::write(to, &byte, 1) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int per_batch = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (per_batch <= 0) return 2;
  constexpr int batches = 5;
  int there[2];
  int back[2];
  if (::pipe(there) != 0 || ::pipe(back) != 0) return 1;
  const pid_t echo = ::fork();
  if (echo < 0) return 1;
  if (echo == 0) {
    // Holding only its own ends, the echo sees its pipe end once the parent closes it.
    ::close(there[1]);
    ::close(back[0]);
    while (pass_on(there[0], back[1])) {
    }
    ::_exit(0);
  }
  ::close(there[0]);
  ::close(back[1]);
  std::array<double, batches> microseconds{};
  for (double& batch : microseconds) {
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < per_batch; ++i) {
      const char byte = 0;
      char answer = 0;
      if (::write(there[1], &byte, 1) != 1 || ::read(back[0], &answer, 1) != 1) return 1;
    }
    batch = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count() / per_batch;
  }
  ::close(there[1]);
  ::waitpid(echo, nullptr, 0);
  std::sort(microseconds.begin(), microseconds.end());
  std::printf("%.2f\n", microseconds[batches / 2]);
  return 0;
}
