/*
 * Parses the text with GLib and accepts it only as http or https with a non-empty host.
 */
#include "shell/open_url.hpp"

#include <glib.h>

#include <string>

namespace app_lib {

bool is_openable_url(std::string_view url) {
  const std::string text(url);
  g_autoptr(GUri) uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const std::string_view scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return (scheme == "http" || scheme == "https") && host != nullptr && *host != '\0';
}

}  // namespace app_lib
