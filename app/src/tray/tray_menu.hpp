#pragma once
// The tray's menu and tooltip for each engine mode: a pure model the backend renders.

#include <string>
#include <vector>

namespace app_lib::tray {

// The engine mode the menu is built for (the shell's service mode, embedded or external).
enum class MenuForm { embedded, external };

enum class TrayItemKind { item, separator, quit };

struct TrayItem {
  TrayItemKind kind = TrayItemKind::item;
  std::string id;    // empty for a separator
  std::string text;  // empty for a separator
  bool enabled = true;

  friend bool operator==(const TrayItem&, const TrayItem&) = default;
};

struct TrayMenu {
  std::vector<TrayItem> items;
  std::string tooltip;
};

inline constexpr const char* kQuitItemId = "quit";

TrayMenu build_tray_menu(MenuForm form);

}  // namespace app_lib::tray
