#pragma once
// Random (version 4) UUIDs, for names that must not collide, such as temporary files.

#include <array>
#include <cstdint>
#include <string>

namespace corvane::base {

using UuidBytes = std::array<std::uint8_t, 16>;

// Sets the version (4) and variant (RFC 4122) bits of 16 random bytes.
UuidBytes make_uuid_v4(UuidBytes random);

// The canonical text: 36 characters, lower-case hexadecimal in groups of 8-4-4-4-12.
std::string uuid_text(const UuidBytes& uuid);

// A fresh version 4 UUID in canonical text, from the kernel's random source.
std::string random_uuid_v4();

}  // namespace corvane::base
