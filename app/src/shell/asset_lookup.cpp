/*
 * Maps a request path to an embedded file and returns it decompressed with its MIME type.
 * lookup_asset normalises the path, tries candidate names through find_asset, unpacks the first
 * match and then asks asset_mime_type for its type. A path that matches nothing else gets
 * index.html, so not-found arises only when that is absent too.
 */
#include "shell/asset_lookup.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "http/percent_decode.hpp"

namespace app_lib {

namespace {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view key) {
  const auto found = std::ranges::find_if(assets, [&](const EmbeddedAsset& asset) {
    // Matching paths carry a leading slash and keys do not, so "/app.js" answers "app.js". The
    // length test comes first because it guarantees a character for front() to read.
    return asset.path.size() == key.size() + 1 && asset.path.front() == '/' && asset.path.substr(1) == key;
  });
  return found == assets.end() ? nullptr : &*found;
}

tl::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
  std::string bytes(asset.size, '\0');
  std::size_t decoded = bytes.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  // The buffer holds exactly asset.size bytes: a longer stream fails for lack of room, and a
  // shorter one decodes but is caught by the count.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return tl::unexpected(fmt::format("asset is damaged: {}", asset.path));
  }
  return bytes;
}

}  // namespace

std::string asset_mime_type(std::string_view path, std::string_view content) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (corvane::base::ends_with_ignoring_case(path, extension)) return std::string(type);
  }
  // Leading whitespace is skipped before looking at the content. Blank or empty content leaves
  // head empty and ends as application/octet-stream.
  const std::string_view start = content.substr(0, content.find_first_not_of(" \t\r\n"));
  const std::string_view head = content.substr(start.size(), 16);
  if (head.starts_with("<")) return "text/html";
  if (head.starts_with("\x89PNG")) return "image/png";
  if (head.starts_with("{") || head.starts_with("[")) return "application/json";
  return "application/octet-stream";
}

tl::expected<ServedAsset, std::string> lookup_asset(std::span<const EmbeddedAsset> assets,
                                                    std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const std::optional<std::string> decoded = corvane::http::percent_decode(trimmed);
  // A path that does not decode is looked up as it was sent.
  std::string path = decoded ? *decoded : std::string(trimmed);
  const std::string key = path.empty() ? std::string("index.html") : (path.front() == '/' ? path.substr(1) : path);

  const EmbeddedAsset* asset = nullptr;
  // "/settings/" becomes the key "settings" and tries settings, settings.html,
  // settings/index.html, then index.html, so an exact file wins over a page.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("index.html")}) {
    if ((asset = find_asset(assets, candidate)) != nullptr) break;
  }
  if (asset == nullptr) return tl::unexpected(fmt::format("asset not found: {}", key));

  tl::expected<std::string, std::string> bytes = decompress(*asset);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  ServedAsset served;
  served.path = std::string(asset->path);
  // Typed by the file that answered, so "/settings" served from settings.html is text/html. This
  // must come before the move below, which gives the bytes away.
  served.mime_type = asset_mime_type(asset->path, *bytes);
  served.bytes = std::move(*bytes);
  return served;
}

}  // namespace app_lib
