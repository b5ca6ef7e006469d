#pragma once
// A native message dialog as the shell's tasks ask for it: shown on the main thread, its answer
// delivered through a future so no task ever runs a nested main loop.

#include <string>

namespace app_lib {

enum class DialogKind { Info, Warning, Error };
enum class DialogButtons { Ok, YesNo };
// Closed: dismissed without a button (Escape, the window manager).
enum class DialogAnswer { Ok, Yes, No, Closed };

struct DialogRequest {
  DialogKind kind = DialogKind::Info;
  DialogButtons buttons = DialogButtons::Ok;
  std::string title;
  std::string message;
};

}  // namespace app_lib
