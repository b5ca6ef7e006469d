/*
 * Derives icon paths from the resource directory, keeps those that exist and gives the loaded
 * images to GTK as the default for windows. A missing or unreadable size is skipped; the warning
 * comes only when none loads.
 */
#include "shell/app_icon.hpp"

#include <gtk/gtk.h>

#include <system_error>

#include <fmt/format.h>

#include "log/log.hpp"

namespace app_lib {

std::filesystem::path app_icon_theme_dir(const std::filesystem::path& resource_dir) {
  // Two levels up from /usr/lib/corvane is /usr, which gives /usr/share/icons.
  return (resource_dir / ".." / ".." / "share" / "icons").lexically_normal();
}

std::filesystem::path app_icon_file(const std::filesystem::path& theme_dir, int size) {
  return theme_dir / "hicolor" / fmt::format("{0}x{0}", size) / "apps" / fmt::format("{}.png", kAppIconName);
}

std::vector<std::filesystem::path> app_icon_files(const std::filesystem::path& theme_dir, const std::vector<int>& sizes) {
  std::vector<std::filesystem::path> files;
  for (const int size : sizes) {
    std::error_code ignored;
    std::filesystem::path file = app_icon_file(theme_dir, size);
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    if (std::filesystem::is_regular_file(file, ignored)) files.push_back(std::move(file));
  }
  return files;
}

void set_default_window_icon(const std::filesystem::path& theme_dir) {
  GList* icons = nullptr;
  for (const std::filesystem::path& file : app_icon_files(theme_dir, {16, 24, 32, 48, 64, 128})) {
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) icons = g_list_append(icons, icon);
  }
  if (icons == nullptr) {
    corvane::log::warn("app_lib::shell", "The application's icon is missing; windows show none",
                       {{"folder", theme_dir.string()}});
    return;
  }
  gtk_window_set_default_icon_list(icons);
  // GTK holds its own references by now, so this drops the ones from loading together with the
  // list.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace app_lib
