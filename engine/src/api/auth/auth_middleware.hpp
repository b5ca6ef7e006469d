#pragma once
// The API-key check: a request passes only when the first "X-API-Key" value (the name in any
// letter case) consists of visible ASCII or tabs and equals the key, same length and same bytes.
// Any other request is answered 401 with an empty body.
//
// The key is kept only as its SHA-256 digest and compared in constant time, so neither the
// comparison's timing nor a log, trace or error text can give it away.

#include <optional>
#include <string>
#include <string_view>

#include "http/handler.hpp"

namespace corvane::api::auth {

inline constexpr std::string_view api_key_header = "X-API-Key";

http::Layer auth_middleware(std::string_view api_key);

// Whether `presented` (the header's first value, if any) is the key `expected` stands for.
bool key_matches(std::optional<std::string_view> presented, std::string_view expected);

}  // namespace corvane::api::auth
