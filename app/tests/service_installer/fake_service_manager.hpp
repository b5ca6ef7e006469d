#pragma once
// A stand-in for systemctl and for the engine it would run: the script logs its argv and keeps the
// unit's state in files of its folder; the engine stub answers the status route 200 while that state
// is "active" (and its folder holds no "never-healthy"), else 503. So a probe sees exactly what the
// last manager command left, with no timing involved.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_installer/installer_settings.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace app_services_test {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_whole_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class FakeSystemctl {
 public:
  // `unit_file` is where the installer writes the unit; "show" reports not-found while it is absent.
  explicit FakeSystemctl(const std::filesystem::path& folder, const std::filesystem::path& unit_file)
      : folder_(folder) {
    std::filesystem::create_directories(folder_ / "bin");
    const std::string d = folder_.string();
    write_whole_file(folder_ / "bin" / "systemctl",
                     "#!/bin/sh\n"
                     "d='" + d + "'\n"
                     "echo \"$*\" >> \"$d/argv.log\"\n"
                     "[ \"$1\" = --user ] && shift\n"
                     "verb=\"$1\"\n"
                     "if [ -f \"$d/fail-$verb\" ]; then cat \"$d/fail-$verb\" >&2; exit 1; fi\n"
                     "case \"$verb\" in\n"
                     "  is-system-running) if [ -f \"$d/manager\" ]; then cat \"$d/manager\"; else echo running; fi ;;\n"
                     "  start) echo active > \"$d/unit-state\" ;;\n"
                     "  stop) echo inactive > \"$d/unit-state\" ;;\n"
                     "  show)\n"
                     "    if [ ! -e '" + unit_file.string() + "' ]; then\n"
                     "      printf 'LoadState=not-found\\nActiveState=inactive\\nSubState=dead\\n'\n"
                     "    else\n"
                     "      s=$(cat \"$d/unit-state\" 2>/dev/null || echo inactive)\n"
                     "      printf 'LoadState=loaded\\nActiveState=%s\\nSubState=x\\n' \"$s\"\n"
                     "    fi ;;\n"
                     "esac\n"
                     "exit 0\n");
    std::filesystem::permissions(folder_ / "bin" / "systemctl", std::filesystem::perms::owner_all);
  }

  std::filesystem::path program() const { return folder_ / "bin" / "systemctl"; }
  std::filesystem::path bin_folder() const { return folder_ / "bin"; }
  const std::filesystem::path& folder() const { return folder_; }

  // The argument lines, "--user" included, one per call.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_whole_file(folder_ / "argv.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void set_manager_answer(const std::string& word) { write_whole_file(folder_ / "manager", word + "\n"); }
  void fail(const std::string& verb, const std::string& text) { write_whole_file(folder_ / ("fail-" + verb), text); }
  void set_unit_state(const std::string& state) { write_whole_file(folder_ / "unit-state", state + "\n"); }
  void never_healthy() { write_whole_file(folder_ / "never-healthy", ""); }
  bool healthy() const {
    return !std::filesystem::exists(folder_ / "never-healthy") && read_whole_file(folder_ / "unit-state") == "active\n";
  }

 private:
  std::filesystem::path folder_;
};

// A minimal HTTP/1.0 answerer on 127.0.0.1:0 for the status route, healthy as the fake says.
class FakeEngineApi {
 public:
  explicit FakeEngineApi(const FakeSystemctl& manager) : manager_(manager) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeEngineApi() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  FakeEngineApi(const FakeEngineApi&) = delete;
  FakeEngineApi& operator=(const FakeEngineApi&) = delete;

  std::uint16_t port() const { return port_; }
  int probes() const { return probes_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ++probes_;
      const bool ok = request.rfind("GET /api/orchestrator/status ", 0) == 0 && manager_.healthy();
      const std::string answer = ok ? "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"
                                    : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::write(client, answer.data(), answer.size());
      ::close(client);
    }
  }

  const FakeSystemctl& manager_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> probes_{0};
  std::thread thread_;
};

// Settings for an installer that talks to the fakes: the fake engine's port, short waits, this
// test's unit folder and OpenRC marker. Deadlines: the fake engine answers and the fake manager
// ends, but a busy machine may take long.
inline void point_at_fakes(app_lib::service_installer::InstallerSettings& settings, const FakeEngineApi& api,
                           const std::filesystem::path& unit_file, const std::filesystem::path& openrc_marker,
                           int wait_attempts) {
  settings.api_port = api.port();
  settings.wait_attempts = wait_attempts;
  settings.wait_interval = std::chrono::milliseconds(1);
  settings.probe_timeout = corvane::testing::patience;
  settings.manager_timeout = corvane::testing::patience;
  settings.unit_directory = unit_file.parent_path();
  settings.openrc_marker = openrc_marker;
}

}  // namespace app_services_test
