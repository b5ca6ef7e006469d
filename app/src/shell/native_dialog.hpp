#pragma once
// A GTK message dialog whose answer arrives through a future: the main loop keeps running, and
// the task that asked waits off the main thread.

#include <gtk/gtk.h>

#include <future>

#include "shell/dialog_request.hpp"

namespace app_lib {

// Main thread only. `parent` may be null. `answer` is kept until the dialog closes.
void show_native_dialog(GtkWindow* parent, const DialogRequest& request, std::promise<DialogAnswer> answer);

}  // namespace app_lib
