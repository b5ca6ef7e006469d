/*
 * Checks how the machine's LAN address is chosen, first on made-up networks and then on the real
 * one. A NetworkSource gives the route table as text, the interface addresses and the outbound
 * address. The default route names an interface, and that interface's first IPv4 address is the
 * answer; when this leads nowhere, the outbound address is used, and without one there is no
 * answer. The parser of the route table is also tested alone with malformed text.
 */
#include <dirent.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/lan_ip.hpp"
#include "network/network_source.hpp"
#include "network/route_table.hpp"

namespace corvane::network {
namespace {

// The column layout of Linux's /proc/net/route, with its trailing space after Gateway and the
// doubled tab after Mask.
const std::string kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string route(const std::string& interface, const char* destination, const char* flags, int metric,
                  const char* mask) {
  // Addresses are hexadecimal with the bytes reversed, as the kernel prints them on a
  // little-endian machine: 0101A8C0 is 192.168.1.1.
  return interface + "\t" + destination + "\t0101A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t" + mask +
         "\t0\t0\t0\n";
}

// Answers with whatever a test puts in its fields; an empty optional means that the source has
// nothing to offer.
class FakeNetwork final : public NetworkSource {
 public:
  std::optional<std::string> table;
  std::vector<InterfaceAddress> addresses;
  std::optional<std::string> outbound;

  std::optional<std::string> route_table() const override { return table; }
  std::vector<InterfaceAddress> interface_addresses() const override { return addresses; }
  std::optional<std::string> outbound_ipv4() const override { return outbound; }
};

TEST(LanIp, ChoosesTheDefaultInterfacesFirstIpv4AddressElseTheOutboundRoute) {
  const std::vector<InterfaceAddress> interfaces{
      {"lo", std::nullopt},          {"lo", "127.0.0.1"},          {"eth0", std::nullopt},
      {"eth0", "192.168.1.20"},      {"eth0", "192.168.1.21"},     {"wlan0", "10.0.0.7"},
      {"wg0", std::nullopt},
  };
  struct Case {
    const char* what;
    std::optional<std::string> table;
    std::optional<std::string> outbound;
    std::optional<std::string> expected;
  };
  const std::string local_route = route("eth0", "0001A8C0", "0001", 0, "00FFFFFF");
  const std::vector<Case> cases{
      {"default on an IPv4 interface", kHeader + local_route + route("eth0", "00000000", "0003", 100, "00000000"),
       "172.16.0.9", "192.168.1.20"},
      {"default on an IPv6-only interface", kHeader + route("wg0", "00000000", "0001", 0, "00000000"), "172.16.0.9",
       "172.16.0.9"},
      {"no default and no route", kHeader + local_route, std::nullopt, std::nullopt},
      {"two defaults: the lower metric wins",
       kHeader + route("eth0", "00000000", "0003", 600, "00000000") + route("wlan0", "00000000", "0003", 50, "00000000"),
       std::nullopt, "10.0.0.7"},
      {"equal metrics: the first listed wins",
       kHeader + route("wlan0", "00000000", "0003", 100, "00000000") + route("eth0", "00000000", "0003", 100, "00000000"),
       std::nullopt, "10.0.0.7"},
      {"a default route that is down", kHeader + route("eth0", "00000000", "0002", 0, "00000000"), "172.16.0.9",
       "172.16.0.9"},
      {"no route table", std::nullopt, "172.16.0.9", "172.16.0.9"},
      {"a malformed route table", "Iface Destination\neth0 00000000 garbage\n", "172.16.0.9", "172.16.0.9"},
      {"the default's interface has gone", kHeader + route("eth9", "00000000", "0003", 0, "00000000"), std::nullopt,
       std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    FakeNetwork network;
    network.table = test.table;
    network.addresses = interfaces;
    network.outbound = test.outbound;
    EXPECT_EQ(get_lan_ip(network), test.expected);
  }
}

TEST(RouteTable, MalformedTablesHaveNoDefaultRoute) {
  // A valid row, so where it is used below the rejection comes from the header around it. The too
  // wide destination has nine hexadecimal digits, one more than 32 bits can hold.
  const std::string good = route("eth0", "00000000", "0003", 100, "00000000");
  const std::vector<std::string> tables{
      "",
      "garbage",
      good,                                                                   // no header
      "Iface\tDestination\tFlags\n" + good,                                   // columns missing
      kHeader + "eth0\t00000000\t0101A8C0\t0003\n",                           // short row
      kHeader + route("eth0", "0000000G", "0003", 100, "00000000"),           // not hexadecimal
      kHeader + route("eth0", "00000000", "0003", -1, "00000000"),            // negative metric
      kHeader + route("eth0", "00000000", "0003", 100, "00000000 extra"),     // extra field
      kHeader + route("eth0", "100000000", "0003", 100, "00000000"),          // too wide
  };
  for (const std::string& table : tables) {
    EXPECT_EQ(default_route_interface(table), std::nullopt) << table;
  }
  // A bad row does not hide a good one after it.
  EXPECT_EQ(default_route_interface(kHeader + std::string("eth1\tzz\n") + good), "eth0");
}

// The count includes the entries . and .. and the descriptor of the listing itself, so only the
// difference between two counts means anything.
std::size_t open_descriptors() {
  std::size_t count = 0;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return 0;
  while (::readdir(directory) != nullptr) ++count;
  ::closedir(directory);
  return count;
}

// The machine's own network decides the value; what holds everywhere is that the answer is stable
// and the fallback socket is never left open. The route table's descriptor is kept from the first
// lookup on, and each read of it gives the whole table.
TEST(LanIp, TheSystemLookupIsStableAndClosesItsSocket) {
  const auto first = get_lan_ip();
  // Taken after the first lookup, since the route table's descriptor opened there stays open and
  // would otherwise look like a leak.
  const std::size_t before = open_descriptors();
  const auto second = get_lan_ip();
  const auto outbound = system_network().outbound_ipv4();
  EXPECT_EQ(first, second);
  const auto table = system_network().route_table();
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->starts_with("Iface\t")) << *table;
  EXPECT_EQ(system_network().route_table(), table);
  EXPECT_EQ(open_descriptors(), before);
  // A machine without a way out has no outbound address, so only the form of an existing one is
  // checked.
  if (outbound) { EXPECT_NE(outbound->find('.'), std::string::npos) << *outbound; }
}

}  // namespace
}  // namespace corvane::network
