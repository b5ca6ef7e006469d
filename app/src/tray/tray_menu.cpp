/*
 * Builds the tray's menu and tooltip as plain data, without touching D-Bus or a toolkit. The mode
 * picks one of two fixed lists, and small factories fill in the ordinary entries, the separators
 * and the Quit entry.
 */
#include "tray/tray_menu.hpp"

namespace app_lib::tray {

namespace {

TrayItem item(std::string id, std::string text) { return {TrayItemKind::item, std::move(id), std::move(text), true}; }
TrayItem separator() { return {TrayItemKind::separator, "", "", true}; }
TrayItem quit() { return {TrayItemKind::quit, kQuitItemId, "Quit", true}; }

}  // namespace

// A form other than embedded gets the external menu. The ids are what a handler of chosen items
// compares against, so renaming one here needs the same change there.
TrayMenu build_tray_menu(MenuForm form) {
  TrayMenu menu;
  if (form == MenuForm::embedded) {
    // Written out instead of using item(), which makes enabled entries: this line only displays
    // the mode.
    menu.items = {{TrayItemKind::item, "mode_indicator", "Mode: Embedded ⚡", false},
                  separator(),
                  item("install_service", "Install as Service"),
                  separator(),
                  item("show_window", "Show Window"),
                  item("check_updates", "Check for Updates"),
                  separator(),
                  quit()};
    menu.tooltip = "Corvane - embedded mode";
  } else {
    menu.items = {{TrayItemKind::item, "mode_indicator", "Mode: External 🔗", false},
                  separator(),
                  item("start_service", "Start Service"),
                  item("stop_service", "Stop Service"),
                  item("uninstall_service", "Uninstall Service"),
                  separator(),
                  item("show_window", "Show Window"),
                  item("check_updates", "Check for Updates"),
                  separator(),
                  quit()};
    menu.tooltip = "Corvane - external mode";
  }
  return menu;
}

}  // namespace app_lib::tray
