/*
 * Looks up content types in two separate constant tables, each scanned from the top, with one
 * shared fallback. The two lookups can differ for the same file: a ".js" path gives
 * "application/javascript" by ending but "text/javascript" by extension. The returned views point
 * at string literals, so callers may keep them.
 */
#include "reconciler/static_server/content_types.hpp"

#include <array>
#include <utility>

#include "http/headers.hpp"

namespace corvane::reconciler::static_server {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// The keys include the dot because they are compared with the end of the whole path. No key is the
// ending of another, so their order does not matter: "/a.json" does not end with ".js".
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPathEndings = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "application/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".txt", "text/plain"},
}};

// Keys have no dot. The size must match the number of rows: too small does not compile, and too
// large leaves empty pairs at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kExtensions = {{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"csv", "text/csv"},
    {"xml", "text/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"toml", "application/toml"},
    {"rtf", "application/rtf"},
}};

}  // namespace

std::string_view content_type_for_path(std::string_view request_path) {
  for (const auto& [ending, type] : kPathEndings) {
    if (request_path.ends_with(ending)) return type;
  }
  return kOctetStream;
}

std::string_view guess_content_type(std::string_view file_name) {
  const std::size_t slash = file_name.rfind('/');
  // Folders are cut off first, so that a dot in one is not taken for an extension: "v1.2/readme"
  // becomes "readme" and gets the fallback.
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const std::size_t dot = file_name.rfind('.');
  // A leading dot alone marks no extension, so ".json" gets the fallback. Otherwise the last dot
  // counts: "app.tar.gz" is looked up as "gz".
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  const std::string_view extension = file_name.substr(dot + 1);
  for (const auto& [known, type] : kExtensions) {
    if (http::iequals(extension, known)) return type;
  }
  return kOctetStream;
}

}  // namespace corvane::reconciler::static_server
