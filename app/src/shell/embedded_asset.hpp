#pragma once
// The web UI's files as they are compiled into the program: brotli-compressed, keyed by their
// path ("/index.html", "/assets/index-1a2b.js").

#include <cstddef>
#include <span>
#include <string_view>

namespace app_lib {

struct EmbeddedAsset {
  std::string_view path;
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // decompressed
};

// The table generated from the UI build at build time.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace app_lib
