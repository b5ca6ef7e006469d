#pragma once
// Finds the embedded file that answers a request of the page: a path names a file, a page
// ("/settings" as "/settings.html" or "/settings/index.html"), or else the client-side router's
// document, index.html.

#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "shell/embedded_asset.hpp"

namespace app_lib {

struct ServedAsset {
  std::string path;  // the key that answered
  std::string bytes;  // decompressed
  std::string mime_type;
};

// "asset not found: {path}" when even index.html is missing; a file that does not decompress is
// an error naming it.
tl::expected<ServedAsset, std::string> lookup_asset(std::span<const EmbeddedAsset> assets,
                                                    std::string_view request_path);

// From the file name's extension; without a known one, from the first bytes.
std::string asset_mime_type(std::string_view path, std::string_view content);

}  // namespace app_lib
