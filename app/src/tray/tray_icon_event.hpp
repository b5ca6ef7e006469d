#pragma once
// Events on the tray icon itself, and the one that brings the window back. A StatusNotifierItem
// host reports a click that is done (the button released): Activate for the left button,
// SecondaryActivate for the middle one, ContextMenu for the right one (tray_backend.hpp).

namespace app_lib::tray {

enum class TrayIconEventType { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

struct TrayIconEvent {
  TrayIconEventType type = TrayIconEventType::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

// A left click, on the button's release.
inline bool shows_main_window(const TrayIconEvent& event) {
  return event.type == TrayIconEventType::click && event.button == MouseButton::left && event.state == ButtonState::up;
}

}  // namespace app_lib::tray
