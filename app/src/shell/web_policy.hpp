#pragma once
// What the window's web view may show and where page downloads go.

#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib {

// corvane://localhost with any path, nothing else (no other host, no port, no user).
bool is_app_uri(std::string_view uri);

// Documents of the app's own origin: its URIs, blob: URLs it created, and empty frames.
bool is_allowed_navigation(std::string_view uri);

// The file a page download is saved as: the suggested name's last component inside `folder`,
// "download" when that is empty or names a directory. A name already taken in the folder gets a
// number, "logs (1).txt", so a download never replaces a file that is there.
std::filesystem::path download_destination(const std::filesystem::path& folder, std::string_view suggested_name);

}  // namespace app_lib
