/*
 * Compares the Host header with the loopback names and addresses before passing a request on. The
 * parser takes the bracketed IPv6 form first, then an IPv4 address, then a name, and refuses
 * whatever fits none.
 */
#include "api/server/host_check_layer.hpp"

#include <algorithm>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "base/ascii.hpp"

namespace corvane::api::server {

namespace {

// Empty text passes, so "localhost:" is accepted; the number's range is not checked.
bool is_port(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_loopback_address(const boost::asio::ip::address& address) {
  if (address.is_loopback()) return true;
  return address.is_v6() && address.to_v6().is_v4_mapped() &&
         boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
}

bool is_localhost_name(std::string_view name) {
  std::string lower = base::ascii_lowered(name);
  if (lower.ends_with('.')) lower.pop_back();
  // ".localhost" has 10 characters, so the size test demands a label before it: "app.localhost"
  // passes, ".localhost" alone does not.
  return lower == "localhost" || (lower.size() > 10 && lower.ends_with(".localhost"));
}

struct HostCheck {
  boost::asio::awaitable<http::Response> operator()(http::Request& request, http::Next next) const {
    const auto host = request.headers.get("Host");
    const bool accepted = host ? is_loopback_host(*host) : request.version == 10;
    if (!accepted) co_return http::Response::empty(403);
    co_return co_await next(request);
  }
};

}  // namespace

bool is_loopback_host(std::string_view host) {
  boost::system::error_code ec;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !is_port(after.substr(1)))) return false;
    // For "[::1]:7333", close is 4, the rest is ":7333" and the three characters from index 1 give
    // "::1".
    const auto address = boost::asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
    return !ec && is_loopback_address(address);
  }
  // The first colon is taken, so an IPv6 address without brackets fails: "::1" leaves ":1", which
  // is no port.
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos && !is_port(host.substr(colon + 1))) return false;
  const std::string_view name = host.substr(0, colon);
  if (name.empty()) return false;
  const auto address = boost::asio::ip::make_address_v4(std::string(name), ec);
  // Text that parses as an IPv4 address is decided here and is never tried as a name.
  if (!ec) return address.is_loopback();
  return is_localhost_name(name);
}

http::Layer host_check_layer() { return HostCheck{}; }

}  // namespace corvane::api::server
