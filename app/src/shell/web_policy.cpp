/*
 * Decides by URI what the web view may load and picks a free file name for downloads. The
 * navigation rule builds on is_app_uri, so both share one idea of the app's origin.
 */
#include "shell/web_policy.hpp"

#include <glib.h>

#include <fmt/format.h>

namespace app_lib {

bool is_app_uri(std::string_view uri) {
  const std::string text(uri);
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* host = g_uri_get_host(parsed);
  return std::string_view(g_uri_get_scheme(parsed)) == "corvane" && host != nullptr &&
         std::string_view(host) == "localhost" && g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
}

bool is_allowed_navigation(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (uri.starts_with("blob:")) return is_app_uri(uri.substr(5));
  return is_app_uri(uri);
}

std::filesystem::path download_destination(const std::filesystem::path& folder, std::string_view suggested_name) {
  // Dropping the directories keeps the file inside `folder`: ../../a.txt becomes a.txt.
  std::filesystem::path name = std::filesystem::path(std::string(suggested_name)).filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  const auto taken = [](const std::filesystem::path& path) {
    std::error_code ignored;
    // A dangling link is taken too: writing through it would create its target. A folder that
    // cannot be searched takes nothing; the download then fails there on its own.
    const auto type = std::filesystem::symlink_status(path, ignored).type();
    return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
  };
  std::filesystem::path destination = folder / name;
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  // With logs.txt and logs (1).txt present, the loop ends at logs (2).txt. Only the last extension
  // is split off: a.tar.gz becomes a.tar (1).gz.
  for (int number = 1; taken(destination); ++number) {
    destination = folder / fmt::format("{} ({}){}", stem, number, extension);
  }
  return destination;
}

}  // namespace app_lib
