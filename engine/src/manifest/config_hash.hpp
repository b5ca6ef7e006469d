#pragma once
// The bytes behind a service's runtime hash. Instance records keep the hash across engine
// restarts, so this stream must stay byte for byte as it is: any change makes every running
// service look changed.

#include <string>

#include "manifest/service.hpp"

namespace corvane::manifest {

// `source`, then "static" or "binary" and the type's settings, map entries in byte order of
// their keys; nothing separates the pieces.
std::string runtime_hash_input(const Service& service);

}  // namespace corvane::manifest
