#include "shell/web_policy.hpp"

#include <glib.h>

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
  std::filesystem::path name = std::filesystem::path(std::string(suggested_name)).filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  return folder / name;
}

}  // namespace app_lib
