#pragma once
// The shell's native message dialogs as the updater and the tray ask for them. Showing blocks the
// caller until the user answers, so callers on the runtime call it through the blocking pool.

#include <functional>
#include <string>

namespace app_lib::updater {

enum class DialogKind { info, warning, error };
enum class DialogButtons { ok, yes_no };

struct MessageDialog {
  DialogKind kind = DialogKind::info;
  std::string title;
  std::string message;
  DialogButtons buttons = DialogButtons::ok;

  friend bool operator==(const MessageDialog&, const MessageDialog&) = default;
};

// True for Yes (and for OK); false for No or a dialog closed without an answer.
using ShowDialog = std::function<bool(const MessageDialog&)>;

}  // namespace app_lib::updater
