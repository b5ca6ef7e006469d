#pragma once
// The application's icon, shipped in a hicolor theme of its own inside the installed tree
// (<prefix>/share/icons/hicolor/<size>x<size>/apps/corvane.png, and scalable/apps/corvane.svg):
// every window's default icon and the tray's.

#include <filesystem>
#include <string_view>
#include <vector>

namespace app_lib {

// The build renders the PNGs from app/icons/corvane.svg in 16, 22, 24, 32, 48, 64, 128 and 256
// pixels (app/shell.cmake).
inline constexpr std::string_view kAppIconName = "corvane";

// <prefix>/share/icons for the resource directory <prefix>/lib/corvane.
std::filesystem::path app_icon_theme_dir(const std::filesystem::path& resource_dir);
// The PNG of one size in that theme directory.
std::filesystem::path app_icon_file(const std::filesystem::path& theme_dir, int size);
// The PNGs of these sizes that exist.
std::vector<std::filesystem::path> app_icon_files(const std::filesystem::path& theme_dir, const std::vector<int>& sizes);

// Main thread, before the first window: the icon, in the sizes a window manager shows, becomes
// every window's default (_NET_WM_ICON). Without the icon files a WARN, and windows have none.
void set_default_window_icon(const std::filesystem::path& theme_dir);

}  // namespace app_lib
