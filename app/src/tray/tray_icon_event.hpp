#pragma once
// Events on the tray icon itself, and the one that brings the window back. Indicator-based trays
// (the only kind on Linux desktops) deliver no icon clicks at all; there the menu's "Show Window"
// item does this job.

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
