#pragma once
// The desktop application's entry: builds the window, the web view and the shell's tasks, and runs
// the GTK main loop until the process ends.

namespace app_lib {

// Takes no arguments; the command line is ignored. Returns only when the main loop ends.
int run();

}  // namespace app_lib
