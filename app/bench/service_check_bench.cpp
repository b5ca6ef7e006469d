// How long the start-up's question "installed and healthy?" takes when the unit is installed but the
// engine is down: is_service_installed (two systemctl runs: detection and show) plus one refused
// probe. The service manager is a stand-in script answering as systemd would, so the figure is the
// installer's own cost plus two process starts; the real systemctl's start cost is measured beside it.
//
//   service_check_bench [rounds]    budget: median <= 100 ms

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "service_installer/manager_command.hpp"
#include "service_installer/service_installer.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A loopback port nothing listens on: bound, read, closed.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

void print_figures(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  std::printf("%-44s n=%zu min %.2f ms  median %.2f ms  p95 %.2f ms  max %.2f ms\n", what, ms.size(), ms.front(),
              at(0.5), at(0.95), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  char pattern[] = "/tmp/corvane-service-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const fs::path root = pattern;
  const fs::path units = root / "units";
  fs::create_directories(units);
  std::ofstream(units / "com.qzt.corvane.service") << "[Service]\nExecStart=/opt/corvane/corvane run\n";
  const fs::path systemctl = root / "systemctl";
  std::ofstream(systemctl) << "#!/bin/sh\n"
                              "case \"$2\" in\n"
                              "  is-system-running) echo running ;;\n"
                              "  show) printf 'LoadState=loaded\\nActiveState=inactive\\nSubState=dead\\n' ;;\n"
                              "esac\n";
  fs::permissions(systemctl, fs::perms::owner_all);

  app_lib::service_installer::InstallerSettings settings;
  settings.systemctl = systemctl.string();
  settings.unit_directory = units;
  settings.api_port = closed_port();
  corvane::runtime::Runtime runtime;
  auto http = corvane::downloader::HttpClient::create(runtime.executor());
  if (!http) return 2;
  const app_lib::service_installer::ServiceInstaller installer(settings, runtime.blocking_pool(), *http);

  auto check = [&]() -> boost::asio::awaitable<bool> {
    auto installed = co_await installer.is_service_installed();
    if (!installed || !*installed) co_return false;
    co_return !(co_await installer.is_daemon_healthy());
  };

  std::vector<double> whole;
  for (int i = 0; i < rounds + 3; ++i) {
    const auto start = Clock::now();
    const bool as_expected = boost::asio::co_spawn(runtime.executor(), check(), boost::asio::use_future).get();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!as_expected) {
      std::fprintf(stderr, "unexpected answer: the unit should be installed and the engine down\n");
      return 2;
    }
    if (i >= 3) whole.push_back(ms);  // the first rounds warm up the client and the page cache
  }
  print_figures("is_service_installed + probe (engine down)", whole);

  std::vector<double> real;
  for (int i = 0; i < std::min(rounds, 20); ++i) {
    const auto start = Clock::now();
    auto ran = app_lib::service_installer::run_manager_command({"systemctl", "--user", "is-system-running"},
                                                               std::chrono::seconds(10));
    if (!ran) break;
    real.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (!real.empty()) print_figures("real systemctl --user is-system-running", real);

  std::error_code ignored;
  fs::remove_all(root, ignored);
  std::sort(whole.begin(), whole.end());
  const double median = whole[whole.size() / 2];
  if (median > 100.0) {
    std::printf("over budget: median %.2f ms > 100 ms\n", median);
    return 1;
  }
  return 0;
}
