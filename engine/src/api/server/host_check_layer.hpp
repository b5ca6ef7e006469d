#pragma once
// On a loopback listener, refuses (403, empty body) a request whose Host (HTTP/2's :authority) is
// not a loopback name or address: a page served from a DNS name that its owner later points at
// 127.0.0.1 is same-origin with the API to the browser, which would then let it read every answer.
// A request without Host is accepted only over HTTP/1.0, which does not require the field.

#include <string_view>

#include "http/handler.hpp"

namespace corvane::api::server {

// "localhost" and its subdomains (letters in any case, a trailing dot allowed), 127.0.0.0/8,
// ::1 in brackets and IPv4-mapped loopback; each with or without a port.
bool is_loopback_host(std::string_view host);

http::Layer host_check_layer();

}  // namespace corvane::api::server
