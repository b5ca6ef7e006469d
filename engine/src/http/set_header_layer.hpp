#pragma once
// Adds a response header when the response has none of that name; an existing one is kept.

#include <string>

#include "http/handler.hpp"

namespace corvane::http {

Layer set_header_if_absent(std::string name, std::string value);

}  // namespace corvane::http
