#pragma once
// The tray icon and menu on the desktop, through the indicator library loaded at run time
// (libayatana-appindicator3, else libappindicator3). Without one the application runs on without a
// tray, after a WARN. Lives on the GTK main thread: create, update and destroy it there.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tray/tray_menu.hpp"

namespace app_lib::tray {

// The libraries tried, in order.
std::vector<std::string> default_indicator_libraries();

class TrayBackend {
 public:
  // Gets the chosen item's id; the Quit item's is kQuitItemId, and ending the application is the
  // shell's part.
  using ItemChosen = std::function<void(const std::string& id)>;

  // Nothing (and a WARN) when no library loads or lacks what the tray needs.
  static std::unique_ptr<TrayBackend> create(const std::string& application_id, const std::string& icon_name,
                                             const TrayMenu& menu, ItemChosen on_item,
                                             const std::vector<std::string>& libraries = default_indicator_libraries());
  ~TrayBackend();
  TrayBackend(const TrayBackend&) = delete;
  TrayBackend& operator=(const TrayBackend&) = delete;

  // Replaces menu and title, so the tray follows the mode once the start-up has decided it.
  void set_menu(const TrayMenu& menu);

  struct Library;
  struct Binding;
  // Use create().
  TrayBackend(std::unique_ptr<Library> library, ItemChosen on_item);

 private:
  void release_menu();

  std::unique_ptr<Library> library_;
  ItemChosen on_item_;
  void* indicator_ = nullptr;
  void* menu_ = nullptr;
  std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace app_lib::tray
