#pragma once
// Bringing a window back on a request from outside the window (a tray click, a second launch).

#include <gtk/gtk.h>

namespace app_lib {

// Main thread: shows, focuses and unminimises the window. Each step is asked even when an earlier
// one did nothing.
void present_window(GtkWindow* window);

}  // namespace app_lib
