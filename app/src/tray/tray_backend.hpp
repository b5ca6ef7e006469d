#pragma once
// The tray icon and menu on the desktop: our own StatusNotifierItem (org.kde.StatusNotifierItem)
// on the session bus, over GDBus, with its menu exported through libdbusmenu-glib
// (com.canonical.dbusmenu). The desktop's tray host shows it once the item is registered with the
// StatusNotifierWatcher; a left click reaches the item as Activate.
//
// Without a session bus the application runs on without a tray, after a WARN. Without a watcher on
// the bus it WARNs too and registers as soon as one appears (and again whenever a new one does).
// Lives on the GTK main thread, whose main context runs its D-Bus calls: create, update and
// destroy it there.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tray/tray_icon_event.hpp"
#include "tray/tray_menu.hpp"

namespace app_lib::tray {

// One size of the icon as StatusNotifierItem carries pixels: ARGB32, each pixel's bytes in network
// order (alpha first).
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// The PNG files read as pixmaps; a file that does not load is left out.
std::vector<IconPixmap> load_icon_pixmaps(const std::vector<std::filesystem::path>& png_files);

struct TrayIcon {
  // Looked up in theme_path first (hicolor/<size>x<size>/apps/<name>.png), then in the host's themes.
  std::string name;
  std::filesystem::path theme_path;
  // The same picture in pixels, for hosts that do not look names up.
  std::vector<IconPixmap> pixmaps;
};

class TrayBackend {
 public:
  // Gets the chosen item's id; the Quit item's is kQuitItemId, and ending the application is the
  // shell's part.
  using ItemChosen = std::function<void(const std::string& id)>;
  // Activate (the host's left click) arrives as a left-button release, SecondaryActivate as a
  // middle-button one, ContextMenu as a right-button one.
  using IconEvent = std::function<void(const TrayIconEvent& event)>;

  struct Settings {
    std::string application_id;  // the item's Id
    std::string title;           // the item's Title
    TrayIcon icon;
    ItemChosen on_item;
    IconEvent on_icon_event;
  };

  // Nothing (and a WARN) when there is no session bus.
  static std::unique_ptr<TrayBackend> create(Settings settings, const TrayMenu& menu);
  ~TrayBackend();
  TrayBackend(const TrayBackend&) = delete;
  TrayBackend& operator=(const TrayBackend&) = delete;

  // Replaces menu and tooltip, so the tray follows the mode once the start-up has decided it.
  void set_menu(const TrayMenu& menu);

  // The well-known name the item is exported under: org.kde.StatusNotifierItem-<pid>-<n>.
  const std::string& bus_name() const;
  // The watcher has accepted the item and not gone since.
  bool registered() const;

  struct State;
  // Use create().
  explicit TrayBackend(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace app_lib::tray
