#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "reconciler/controller/controller_fixture.hpp"
#include "base/unique_fd.hpp"

namespace corvane::reconciler::controller {
namespace {

namespace fs = std::filesystem;
using testing::ControllerFixture;
using testing::read_file;
using testing::wait_until;
using base::UniqueFd;

sockaddr_in address_of(std::uint32_t host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(host);
  return address;
}

// A socket of `type` bound to host:port (0: any free port), listening when it is TCP.
UniqueFd bound_socket(int type, std::uint32_t host, std::uint16_t port = 0) {
  UniqueFd socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = address_of(host, port);
  EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (type == SOCK_STREAM) { EXPECT_EQ(::listen(socket.get(), 8), 0); }
  return socket;
}

std::uint16_t port_of(const UniqueFd& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Whether /proc/net/tcp lists a TIME_WAIT socket on the local port.
bool time_wait_on(std::uint16_t port) {
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", port);
  std::istringstream table(read_file("/proc/net/tcp"));
  std::string line;
  while (std::getline(table, line)) {
    const auto at = line.find(local);
    if (at != std::string::npos && at < 20 && line.find(" 06 ") != std::string::npos) return true;
  }
  return false;
}

// What holds the port while the start runs: sockets kept open, records saved.
struct Holder {
  std::vector<UniqueFd> sockets;
  std::uint16_t port = 0;
};

struct PortCase {
  const char* name;
  std::function<Holder()> hold;
  // A saved record claiming the port: service name and type, none when empty.
  std::string recorded_name;
  std::string recorded_type;
  std::string error;  // {port} for the port; empty: the port counts as free
};

void PrintTo(const PortCase& port_case, std::ostream* out) { *out << port_case.name; }

Holder listener_on(std::uint32_t host) {
  Holder holder;
  holder.sockets.push_back(bound_socket(SOCK_STREAM, host));
  holder.port = port_of(holder.sockets.back());
  return holder;
}

Holder free_port() {
  Holder holder = listener_on(INADDR_ANY);
  holder.sockets.clear();
  return holder;
}

// UDP on a port number that TCP has just given up: UDP's port 0 may pick a number that another
// process holds for TCP.
Holder udp_only() {
  Holder holder = free_port();
  holder.sockets.push_back(bound_socket(SOCK_DGRAM, INADDR_ANY, holder.port));
  return holder;
}

// A connection closed by the port's side first, which leaves that side in TIME_WAIT.
Holder time_wait_only() {
  Holder holder = listener_on(INADDR_ANY);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = address_of(INADDR_LOOPBACK, holder.port);
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  UniqueFd served(::accept(holder.sockets.back().get(), nullptr, nullptr));
  served.reset();
  char byte;
  EXPECT_EQ(::read(client.get(), &byte, 1), 0);
  client.reset();
  holder.sockets.clear();
  EXPECT_TRUE(wait_until([&] { return time_wait_on(holder.port); }));
  return holder;
}

class PortPreCheck : public ControllerFixture, public ::testing::WithParamInterface<PortCase> {
 protected:
  void save_record(const std::string& name, const std::string& type, std::uint16_t port) {
    InstanceMarker record;
    record.service_name = name;
    record.service_type = type;
    record.service_runtime_hash = std::string(64, 'a');
    if (type == "binary") {
      record.process = ProcessInfo{};
      record.process->pid = 1;
      record.process->port = port;
    } else {
      record.static_info = StaticInfo{port, root() / "content", "/", {}};
    }
    ASSERT_TRUE(runtime::testing::run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      auto saved = co_await store_->save(record);
      EXPECT_TRUE(saved);
    }()));
  }
};

TEST_P(PortPreCheck, NamesTheHolderOrLetsTheStartGoOn) {
  const PortCase& port_case = GetParam();
  Holder holder = port_case.hold();
  if (!port_case.recorded_name.empty()) save_record(port_case.recorded_name, port_case.recorded_type, holder.port);
  log::CaptureSink capture;
  // No binary: a start that passes the check fails right after it, before anything is spawned.
  manifest::Service service = binary_service("web", {});
  service.config.as_binary()->binary.reset();
  service.config.as_binary()->port = holder.port;

  auto started = start(service);
  ASSERT_FALSE(started);
  const std::string port = std::to_string(holder.port);
  if (port_case.error.empty()) {
    EXPECT_EQ(started.error().to_string(), "Service 'web' error: Binary service has no binary specified");
    EXPECT_TRUE(capture.contains(log::Level::Debug, "Port " + port + " is available"));
  } else {
    std::string expected = port_case.error;
    expected.replace(expected.find("{port}"), 6, port);
    EXPECT_EQ(started.error().to_string(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, PortPreCheck,
    ::testing::Values(
        PortCase{"Free", free_port, "", "", ""},
        PortCase{"RecordedBinaryInstance", [] { return listener_on(INADDR_ANY); }, "api", "binary",
                 "Service 'web' error: Port {port} is already in use by service 'api'"},
        PortCase{"RecordedStaticInstance", [] { return listener_on(INADDR_ANY); }, "site", "static",
                 "Service 'web' error: Port {port} is already in use by service 'site'"},
        PortCase{"ItsOwnStaleRecord", [] { return listener_on(INADDR_ANY); }, "web", "binary",
                 "Service 'web' error: Port {port} is already in use by service 'web'"},
        PortCase{"UnknownProcess", [] { return listener_on(INADDR_ANY); }, "", "",
                 "Service 'web' error: Port {port} is already in use by an unknown process"},
        PortCase{"UnknownListenerOnLoopbackOnly", [] { return listener_on(INADDR_LOOPBACK); }, "", "",
                 "Service 'web' error: Port {port} is already in use by an unknown process"},
        PortCase{"TimeWaitOnly", time_wait_only, "", "", ""},
        PortCase{"UdpOnly", udp_only, "", "", ""},
        // A record naming a free port changes nothing: only a failed bind consults the records.
        PortCase{"FreeButRecorded", free_port, "api", "binary", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::reconciler::controller
